// The fuzz targets decode answer bodies but never connect: the client needs no root set.
#include "api/client.hpp"

namespace velno::api {

std::string_view public_web_roots() { return {}; }

}  // namespace velno::api
