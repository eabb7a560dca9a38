// The clock seam, the default period, the event texts and the lost-link text of the event and
// report windows. See event_period.h.
#include "event_period.h"

#include <QLocale>
#include <QRegularExpression>
#include <ctime>

#include "ui/date_pickers.h"

namespace admin {

const char* const kLinkLostText = "連線中斷, 資料無法讀取. 請回主畫面按 [重新連線].";

namespace {

// A function-local static, so the slot exists on first use whatever the order of static
// initialisation; an empty Clock in it means the system clock is used.
Clock& installedClock() {
    static Clock clock;
    return clock;
}

// localtime_r fills the caller's own tm rather than a shared buffer, so each call gets its own
// broken-down local time.
std::tm localTm(long long stamp) {
    const std::time_t t = static_cast<std::time_t>(stamp);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

}  // namespace

QDateTime adminNow() {
    const Clock& clock = installedClock();
    // An empty std::function tests false, which is how setAdminClock with an empty function falls
    // back to the system's current time.
    return clock ? clock() : QDateTime::currentDateTime();
}

Clock setAdminClock(Clock clock) {
    // The old clock is moved out before the new one is stored, so it can be handed back whole for
    // the caller to reinstall later.
    Clock previous = std::move(installedClock());
    installedClock() = std::move(clock);
    return previous;
}

FixedClock::FixedClock(const QDateTime& now) : previous_(setAdminClock([now] { return now; })) {}

FixedClock::~FixedClock() {
    // Reinstalling the clock that was current at construction makes nested FixedClocks unwind in
    // reverse order.
    setAdminClock(std::move(previous_));
}

void showDefaultPeriod(kest::DatePicker* fromDate, kest::DatePicker* toDate) {
    const Period period = defaultPeriod(adminNow());
    fromDate->setPickedDateTime(period.from);
    fromDate->setTimeOfDay(period.from.time());
    toDate->setPickedDateTime(period.to);
    toDate->setTimeOfDay(period.to.time());
}

Period defaultPeriod(const QDateTime& now) {
    const QDate today = now.toLocalTime().date();
    Period p;
    p.to = QDateTime(today, QTime(23, 59, 59));
    // One second before today's midnight, then the same day number a month earlier at 00:00:00,
    // normalised by mktime.
    const long long midnight = QDateTime(today, QTime(0, 0, 0)).toSecsSinceEpoch();
    // Trace: today January 15 gives yesterday January 14 with tm_mon 0, so the month becomes 11
    // and the year drops by one, giving December 14 at 00:00:00.
    std::tm tm = localTm(midnight - 1);
    if (tm.tm_mon == 0) {
        tm.tm_mon = 11;
        tm.tm_year -= 1;
    } else {
        tm.tm_mon -= 1;
    }
    tm.tm_hour = 0;
    tm.tm_min = 0;
    tm.tm_sec = 0;
    // -1 lets mktime work out daylight saving for the new date instead of keeping yesterday's
    // flag, which could shift the result by an hour.
    tm.tm_isdst = -1;
    const std::time_t from = std::mktime(&tm);
    p.from = QDateTime::fromSecsSinceEpoch(from).toLocalTime();
    return p;
}

QString timeOfDayText(long long stamp) {
    if (stamp < 0) {
        return QStringLiteral("00:00");
    }
    const std::tm tm = localTm(stamp);
    return QString::asprintf("%02d:%02d", tm.tm_hour, tm.tm_min);
}

QString shortDateText(const QDate& date) {
    static const QLocale taiwan(QLocale::Chinese, QLocale::TraditionalChineseScript,
                                QLocale::Taiwan);
    return taiwan.toString(date, QLocale::ShortFormat);
}

QString dateTimeText(long long stamp) {
    return shortDateText(QDateTime::fromSecsSinceEpoch(stamp).toLocalTime().date()) + " " +
           timeOfDayText(stamp);
}

long long stampWithTime(const QDateTime& dateTime, const QString& time) {
    static const QRegularExpression hhmm(QStringLiteral("^([0-9]{2}):([0-9]{2})$"));
    const long long stamp = dateTime.toSecsSinceEpoch();
    const QRegularExpressionMatch m = hhmm.match(time);
    // "9:05" has one hour digit and fails the anchored pattern, so the stamp of `dateTime` comes
    // back unchanged.
    if (!m.hasMatch()) {
        return stamp;
    }
    std::tm tm = localTm(stamp);
    tm.tm_hour = m.captured(1).toInt();
    tm.tm_min = m.captured(2).toInt();
    tm.tm_sec = tm.tm_min == 59 ? 59 : 0;
    // The digits are not range-checked; mktime normalises them, so "24:30" gives 00:30 of the
    // following day.
    tm.tm_isdst = -1;
    return static_cast<long long>(std::mktime(&tm));
}

}  // namespace admin
