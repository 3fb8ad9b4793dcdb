#pragma once
#include "testkit/author.hpp"

namespace lumo::author {

// The fixed demo disc: disc ID SKQP4Z with a real default.rcf whose front-end package holds the two
// title texture groups, so a preparation composes a real logo. Deterministic byte for byte.
DiscSpec demo_spec();

}  // namespace lumo::author
