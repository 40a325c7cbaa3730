// The one translation unit that compiles Asio's and Beast's implementation (separate compilation),
// so the rest of the tree only parses their declarations.
#include <utility>

#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
