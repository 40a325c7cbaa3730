#include "hosted_database.hpp"
