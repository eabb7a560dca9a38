// The fixed size limits of kestd, in one place: the longest text of every record field a client
// may store (link/field_limits.h, the table the client checks against too), the longest condition,
// the largest body before a login, and the byte budget of a reply that collects rows. Everything
// that checks a size (decoding a request, building a list, a lookup that compares texts) takes it
// from here.
//
// Invariant: no text over its limit is ever stored, so a list row has a known greatest size;
// the notes limit is the one the client's customer editor enforces (it refuses 65536 bytes and
// more), and every other limit lies far above what a person types into that field.
// All text limits count CP950 bytes as the text travels on the wire, without its closing zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "link/field_limits.h"
#include "link/protocol.h"
#include "link/records.h"

namespace kestd::limits {

// The record fields' text limits are link/'s table, shared with the client.
using wire::limits::kCategoryNameBytes;
using wire::limits::kCustomerAddressBytes;
using wire::limits::kCustomerFaxBytes;
using wire::limits::kCustomerNameBytes;
using wire::limits::kCustomerNotesBytes;
using wire::limits::kCustomerNumberBytes;
using wire::limits::kCustomerTelBytes;
using wire::limits::kEmployeeNameBytes;
using wire::limits::kEmployeeNumberBytes;
using wire::limits::kEventDescriptionBytes;
using wire::limits::kEventTitleBytes;
using wire::limits::kPasswordBytes;
using wire::limits::kPictureNameBytes;

// ---- Requests and replies
// The condition text of a Query or Report (the client builds it from a few search fields).
inline constexpr size_t kConditionBytes = 8192;
// The largest body accepted before a login: a Login of the longest employee number and
// password (int32 version, two texts with their zeros), rounded up. Anything longer ends the
// connection unread.
inline constexpr size_t kPreLoginBodyBytes = 256;
static_assert(kPreLoginBodyBytes >= 4 + (kEmployeeNumberBytes + 1) + (kPasswordBytes + 1));
// A reply that collects rows (lists, events, reports, a customer's pictures) stops before this
// many bytes, safely below the client's reply limit; the cut is logged like the report row cap.
inline constexpr size_t kReplyByteBudget = 48u * 1024 * 1024;
static_assert(kReplyByteBudget + 4 * 1024 * 1024 < static_cast<size_t>(wire::kMaxReplyLength));

// True when the UTF-8 text takes at most maxBytes as CP950.
bool fits(std::string_view utf8, size_t maxBytes);

// The name of the first text field over its limit, or nullptr when every one fits.
const char* tooLong(const wire::Customer& c);
// The password is checked only when set (an Update may leave it empty).
const char* tooLong(const wire::Employee& e);
const char* tooLong(const wire::Event& e);
const char* tooLong(const wire::CustomerImage& image);

}  // namespace kestd::limits
