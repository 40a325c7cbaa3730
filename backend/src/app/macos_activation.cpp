/*
 * Sets the process's AppKit activation policy through the Objective-C runtime's C functions, so
 * that plain C++ can do it.
 */
#include "app/macos_activation.hpp"

#ifdef __APPLE__
#include <objc/message.h>
#include <objc/runtime.h>
#endif

namespace taskling {

void hide_from_dock() {
#ifdef __APPLE__
  Class application_class = objc_getClass("NSApplication");
  if (application_class == nullptr) return;  // AppKit not loaded: there is no Dock presence to hide
  using SharedApplication = id (*)(Class, SEL);
  // objc_msgSend must be called through a pointer of the method's exact signature, or arguments
  // and result may be passed in the wrong registers.
  const id application =
      reinterpret_cast<SharedApplication>(objc_msgSend)(application_class, sel_registerName("sharedApplication"));
  if (application == nullptr) return;
  constexpr long activation_policy_prohibited = 2;
  using SetActivationPolicy = signed char (*)(id, SEL, long);
  reinterpret_cast<SetActivationPolicy>(objc_msgSend)(application, sel_registerName("setActivationPolicy:"),
                                                      activation_policy_prohibited);
#endif
}

}  // namespace taskling
