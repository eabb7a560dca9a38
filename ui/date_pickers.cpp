// Date pickers with the yyyy/MM/dd display. See date_pickers.h.
#include "date_pickers.h"

#include "widget_kind.h"

namespace kest {

const QString DatePicker::kFormat = QStringLiteral("yyyy/MM/dd");
const QString DateTimePicker::kFormat = QStringLiteral("yyyy/MM/dd HH:mm:ss");

DatePicker::DatePicker(QWidget* parent) : QDateEdit(parent) {
    setWidgetKind(this, kind::date);
    setDisplayFormat(kFormat);
    setCalendarPopup(true);
    setTimeSpec(Qt::LocalTime);
    // A new picker shows today with the kept time at 00:00:00.
    setDate(QDate::currentDate());
}

QDateTime DatePicker::pickedDateTime() const {
    // The kept time is joined to the shown date. With timeOfDay_ at 23:59:59, stamp() gives the
    // last second of the shown local day.
    return QDateTime(date(), timeOfDay_, Qt::LocalTime);
}

void DatePicker::setPickedDateTime(const QDateTime& dateTime) {
    // The value is converted to local time first, so both the date and the kept time are those the
    // local clock shows. A UTC value near midnight can fall on another local date.
    const QDateTime local = dateTime.toLocalTime();
    timeOfDay_ = local.time();
    setDate(local.date());
}

long long DatePicker::stamp() const {
    return pickedDateTime().toSecsSinceEpoch();
}

void DatePicker::setStamp(long long stamp) {
    // This goes through setPickedDateTime, so a stamp's time of day is kept rather than reset to
    // midnight.
    setPickedDateTime(QDateTime::fromSecsSinceEpoch(stamp));
}

DateTimePicker::DateTimePicker(QWidget* parent) : QDateTimeEdit(parent) {
    setWidgetKind(this, kind::date);
    setDisplayFormat(kFormat);
    setCalendarPopup(true);
    setTimeSpec(Qt::LocalTime);
    setDateTime(QDateTime::currentDateTime());
}

long long DateTimePicker::stamp() const {
    return dateTime().toSecsSinceEpoch();
}

void DateTimePicker::setStamp(long long stamp) {
    // Converted to local time to match the LocalTime spec set in the constructor.
    setDateTime(QDateTime::fromSecsSinceEpoch(stamp).toLocalTime());
}

}  // namespace kest
