/*
 * Keeps one error text per thread: note() overwrites it, take() empties it.
 */
#include "dbfailure.h"

namespace dbfailure {

namespace {
thread_local QString t_last;
} // namespace

void note(const QString& driverText)
{
    t_last = driverText;
}

QString take()
{
    QString text;
    text.swap(t_last);
    return text;
}

} // namespace dbfailure
