#pragma once

#include <string_view>

namespace gavelry {

// Whether the value of a request's Authorization header carries `token` as a
// bearer token: the scheme "Bearer" in any case (scheme names are
// case-insensitive), one or more spaces, then exactly the token. The time
// taken says nothing about how much of a guess was right. An empty `token`
// matches nothing.
bool carriesBearerToken(std::string_view authorization, std::string_view token);

} // namespace gavelry
