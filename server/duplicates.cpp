// The "CustomerDuplicate" query: see duplicates.h.
#include "duplicates.h"

#include "link/protocol.h"
#include "link/requests.h"

namespace kestd {

std::string customerDuplicateRefusal() {
    wire::StringWriter w;
    w.appendInt32(wire::kStatusFailed);
    w.appendByte(0);
    return std::move(w.bytes());
}

std::string customerDuplicateReply(Store& store, wire::WireReader& body, wire::Oid employee,
                                   int32_t permission,
                                   const std::function<void(const std::string&)>& refuse) {
    DuplicateCandidate d;
    d.number = body.readText();
    d.name = body.readText();
    d.tel = body.readText();
    d.fax = body.readText();
    d.leaveOut = body.readInt32();
    if (body.broken() || !body.atEnd()) {
        refuse("Query CustomerDuplicate: malformed body");
        return customerDuplicateRefusal();
    }
    // Only someone entering or changing customers has a reason to ask.
    if (!(permission & (wire::kPermInsertCustomer | wire::kPermChangeCustomer))) {
        refuse("Query CustomerDuplicate (no permission)");
        return customerDuplicateRefusal();
    }
    Viewer v{employee, (permission & wire::kPermAllCustomers) != 0};
    auto rows = store.customerDuplicates(d, v, wire::kMaxDuplicateRows);
    wire::StringWriter w;
    w.appendInt32(wire::kStatusOk);
    for (const auto& row : rows) {
        for (const auto& text : row) {
            // Everything stored came in as CP950; a text that cannot go back is a damaged row,
            // shown as "?" rather than shifting the texts after it.
            if (!w.appendText(text)) {
                w.clearFailed();
                w.appendString("?");
            }
        }
    }
    w.appendByte(0);
    return std::move(w.bytes());
}

}  // namespace kestd
