// What the event list, the event editor and the report window share: the clock they read "now"
// from (a seam the tests fix), the default period of a listing, the date and time texts of event
// rows, and the text that says a list reply did not arrive whole.
// Invariant: every "now" of these windows comes from adminNow(), so a fixed clock fixes them all.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <functional>

namespace kest {
class DatePicker;
}

namespace admin {

// ---- The clock.
using Clock = std::function<QDateTime()>;
// The current local date and time: the installed clock, or the system's.
QDateTime adminNow();
// Installs `clock` (an empty function restores the system's) and returns the previous one.
Clock setAdminClock(Clock clock);
// A fixed clock for the life of the object.
class FixedClock {
  public:
    explicit FixedClock(const QDateTime& now);
    ~FixedClock();
    FixedClock(const FixedClock&) = delete;
    FixedClock& operator=(const FixedClock&) = delete;

  private:
    Clock previous_;
};

// ---- The default period of the event list and the report window.
struct Period {
    QDateTime from;  // 00:00:00 on the same day number one month before yesterday
    QDateTime to;    // today at 23:59:59
};
// Computed with the C library's local-time normalisation: a day number the earlier month
// lacks rolls over into the following month (yesterday March 30 gives March 2, or March 1 in
// a leap year).
Period defaultPeriod(const QDateTime& now);
// Puts the default period of adminNow() into a window's two date pickers, with their times of
// day (00:00:00 and 23:59:59).
void showDefaultPeriod(kest::DatePicker* fromDate, kest::DatePicker* toDate);

// ---- Texts.
// "HH:mm" of a stamp in local time, zero-padded; a stamp below 0 gives "00:00".
QString timeOfDayText(long long stamp);
// A date in the short date format of the Traditional Chinese (Taiwan) locale.
QString shortDateText(const QDate& date);
// The date text and the time-of-day text of a stamp, one blank between them.
QString dateTimeText(long long stamp);
// The stamp of `dateTime`'s date at hour:minute in local time, with 59 seconds when the minute
// is 59 and 0 otherwise (so an event at 23:59 lies inside a period ending at 23:59:59). When
// `time` does not read as two digits, ":", two digits, the stamp of `dateTime` itself.
long long stampWithTime(const QDateTime& dateTime, const QString& time);

// The status text of a list whose reply did not arrive whole.
extern const char* const kLinkLostText;

}  // namespace admin
