// The "CustomerDuplicate" query of a session: decoding its body, the rights it needs and its
// reply (layout in link/requests.h, queryCustomerDuplicates). The search itself is
// Store::customerDuplicates.
// Invariant: every answer starts with a status word; a refusal is kStatusFailed followed by the
// empty list, so a client reads a refusal like an answer with no rows but can tell them apart.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "link/wire_io.h"
#include "storage.h"

namespace kestd {

// Answers the request whose body (after the topic) `body` holds, for the employee `employee`
// with the rights `permission`. `refuse` receives the log text of a refused request.
std::string customerDuplicateReply(Store& store, wire::WireReader& body, wire::Oid employee,
                                   int32_t permission,
                                   const std::function<void(const std::string&)>& refuse);

// The refusal reply.
std::string customerDuplicateRefusal();

}  // namespace kestd
