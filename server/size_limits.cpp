// The text-size checks of the record fields against size_limits.h.
#include "size_limits.h"

#include "link/big5.h"

namespace kestd::limits {

bool fits(std::string_view utf8, size_t maxBytes) {
    // A CP950 text is never longer than its UTF-8 form (ASCII stays one byte, every other
    // character takes two as CP950 and at least two as UTF-8), so most texts need no counting.
    if (utf8.size() <= maxBytes)
        return true;
    long n = wire::big5Length(utf8);
    return n >= 0 && static_cast<size_t>(n) <= maxBytes;
}

const char* tooLong(const wire::Customer& c) {
    if (!fits(c.id, kCustomerNumberBytes))
        return "customer number";
    if (!fits(c.name, kCustomerNameBytes))
        return "customer name";
    if (!fits(c.email, kCustomerAddressBytes))
        return "address";
    if (!fits(c.tel, kCustomerTelBytes))
        return "telephone";
    if (!fits(c.fax, kCustomerFaxBytes))
        return "fax";
    if (!fits(c.info, kCustomerNotesBytes))
        return "notes";
    return nullptr;
}

const char* tooLong(const wire::Employee& e) {
    if (!fits(e.id, kEmployeeNumberBytes))
        return "employee number";
    if (!fits(e.name, kEmployeeNameBytes))
        return "employee name";
    if (!fits(e.password, kPasswordBytes))
        return "password";
    return nullptr;
}

const char* tooLong(const wire::Event& e) {
    if (!fits(e.title, kEventTitleBytes))
        return "event title";
    if (!fits(e.description, kEventDescriptionBytes))
        return "event description";
    return nullptr;
}

const char* tooLong(const wire::CustomerImage& image) {
    return fits(image.name, kPictureNameBytes) ? nullptr : "picture name";
}

}  // namespace kestd::limits
