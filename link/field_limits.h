// The longest text kestd stores in each record field, in CP950 bytes as the text travels on the
// wire (without its closing zero). kestd refuses a longer text (server/size_limits.h checks
// against this table), and the client checks what it is about to send against the same table,
// so the two never disagree about what fits.
#pragma once

#include <cstddef>

namespace wire::limits {

// ---- Customer (Insert and Update of "Customer")
inline constexpr size_t kCustomerNumberBytes = 64;    // Customer.id
inline constexpr size_t kCustomerNameBytes = 256;     // Customer.name
inline constexpr size_t kCustomerAddressBytes = 512;  // Customer.email, shown as the address
inline constexpr size_t kCustomerTelBytes = 128;      // Customer.tel
inline constexpr size_t kCustomerFaxBytes = 128;      // Customer.fax
inline constexpr size_t kCustomerNotesBytes = 65535;  // Customer.info: below 65536, as the editor

// ---- Employee (Login, Insert and Update of "Employee")
inline constexpr size_t kEmployeeNumberBytes = 64;  // Employee.id, the login name
inline constexpr size_t kEmployeeNameBytes = 128;   // Employee.name
inline constexpr size_t kPasswordBytes = 128;       // Employee.password and the login password

// ---- Categories, pictures, events
inline constexpr size_t kCategoryNameBytes = 128;        // customer and event category names
inline constexpr size_t kPictureNameBytes = 256;         // CustomerImage.name
inline constexpr size_t kEventTitleBytes = 512;          // Event.title
inline constexpr size_t kEventDescriptionBytes = 65535;  // Event.description, as the notes

}  // namespace wire::limits
