#pragma once
// Calling Objective-C from C++ through the runtime: messages, classes and strings. macOS only.

#include <objc/message.h>
#include <objc/runtime.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace rookwise_lib::platform::objc {

// Sends a message whose result is not a structure (those need send_struct on x86_64).
template <class Result = id, class... Args>
Result send(id target, const char* selector, Args... args) {
  return reinterpret_cast<Result (*)(id, SEL, Args...)>(objc_msgSend)(target, sel_registerName(selector), args...);
}

template <class Result, class... Args>
Result send_struct(id target, const char* selector, Args... args) {
#if defined(__x86_64__)
  return reinterpret_cast<Result (*)(id, SEL, Args...)>(objc_msgSend_stret)(target, sel_registerName(selector), args...);
#else
  return reinterpret_cast<Result (*)(id, SEL, Args...)>(objc_msgSend)(target, sel_registerName(selector), args...);
#endif
}

// The system classes are part of the OS; a missing one means the process cannot work at all.
inline id cls(const char* name) {
  id found = reinterpret_cast<id>(objc_getClass(name));
  if (found == nullptr) {
    std::fprintf(stderr, "the Objective-C class %s does not exist\n", name);
    std::abort();
  }
  return found;
}

inline id string(const std::string& text) { return send(cls("NSString"), "stringWithUTF8String:", text.c_str()); }

inline std::string text(id string) {
  if (string == nullptr) return {};
  const char* utf8 = send<const char*>(string, "UTF8String");
  return utf8 == nullptr ? std::string() : std::string(utf8);
}

inline id make(const char* class_name) { return send(send(cls(class_name), "alloc"), "init"); }

// Declares a subclass of NSObject at run time; nullptr when the name is taken.
inline Class declare_class(const char* name) {
  return objc_allocateClassPair(reinterpret_cast<Class>(cls("NSObject")), name, 0);
}

}  // namespace rookwise_lib::platform::objc
