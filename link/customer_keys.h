// The keys by which two customers are "probably the same": the digits of a telephone or fax
// number whatever its punctuation and country code, and a company name without its legal-form
// suffix, blanks, punctuation and letter case. Client and server compute them with these same
// functions, so a key the client asks for is the key the server stored.
// Invariant: both functions are pure and total (any bytes in, a key or "" out), and
// phoneDigits(phoneDigits(x)) == phoneDigits(x).
#pragma once

#include <string>
#include <string_view>

namespace wire {

// The dialling digits of a number as Taiwan dials it: "02-2345-6789", "(02)23456789" and
// "+886 2 2345 6789" all give "0223456789". Another country code keeps its international prefix
// ("+1 415 555 0100" → "0014155550100"). An extension ("#123", "ext. 12", "分機 5") is left out.
// Full-width digits count as digits. Fewer than 7 digits is no number: "".
std::string phoneDigits(std::string_view text);

// A company name without blanks, punctuation and its legal-form suffix, ASCII letters in lower
// case and 臺 read as 台: "永盛貿易股份有限公司", "永盛 貿易 有限公司" and "永盛貿易" give the same
// key, as do "Acme Co., Ltd." and "ACME". A name that is nothing but a suffix keeps it.
std::string nameKey(std::string_view text);

}  // namespace wire
