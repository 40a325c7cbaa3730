/*
 * Hands control to run() and exits with 0 once it returns.
 */
#include "rookwise_lib.hpp"

int main() { rookwise_lib::run(); }
