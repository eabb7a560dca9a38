// The main window's customer export and import (匯出 / 匯入). The export writes every customer
// of the current search, over all its pages, into one worksheet; the import adds each row of a
// worksheet in the same column layout as a new customer, creating missing categories. Long
// runs show a progress dialog with the row count that can be cancelled. A row that is probably
// a customer already stored (kestd's duplicate check) is imported only when the user says so
// (once for all later rows, if the user wishes); the rows left out are listed at the end.
// Invariant: a row refused by the import sends nothing to the server; rows sent before it stay
// sent, and the user is told how many.
#pragma once

#include <QString>
#include <functional>
#include <optional>

#include "link/field_limits.h"
#include "link/protocol.h"

class QProgressDialog;
class TClientForm;

namespace customerio {

// Runs behind 匯出 and 匯入.
void exportCustomers(TClientForm& form);
void importCustomers(TClientForm& form);

// Exports and imports of more rows than this show the progress dialog.
constexpr int kProgressRows = 300;

// Tests watch (and may cancel) the progress dialog through this; called after every page of
// the export and every row of the import. An empty observer removes it. Returns the previous.
using ProgressObserver = std::function<void(QProgressDialog&)>;
ProgressObserver setProgressObserver(ProgressObserver observer);

// Column I of an imported row: "NA" is no expiry (0); otherwise the short date "yyyy/M/d"
// (also with "-" between the parts), optionally followed by "H:mm" or "H:mm:ss", in local
// time. Empty when the text is neither.
std::optional<wire::Stamp> parseExpiry(const QString& text);

// Largest CP950 byte length the import accepts per sheet column A..G (category, number, name,
// telephone, fax, address, notes): kestd's own limits, nothing tighter.
constexpr size_t kFieldBytes[7] = {
    wire::limits::kCategoryNameBytes, wire::limits::kCustomerNumberBytes,
    wire::limits::kCustomerNameBytes, wire::limits::kCustomerTelBytes,
    wire::limits::kCustomerFaxBytes,  wire::limits::kCustomerAddressBytes,
    wire::limits::kCustomerNotesBytes};

// The most characters a spreadsheet cell holds (.xls and .xlsx alike).
constexpr int kCellChars = 32767;

// Skipped rows the import's summary lists by number; the rest are counted.
constexpr int kListedSkips = 10;

}  // namespace customerio
