// kestshots' print previews (see kestshots_print.cpp): screenshots of a previewed report and a
// previewed customer form, and the sample report PDF.
#pragma once

#include <QString>

#include "ui/string_grid.h"

// Prints `grid` as a report titled with `owner`'s caption and a sample customer form; writes
// print_preview_report.png and print_preview_form.png to `shots` and sample_report.pdf (the
// report's first two pages) to `docs`. False when a file could not be written.
bool shootPrintPreviews(StringGrid* grid, QWidget* owner, const QString& shots,
                        const QString& docs);
