#pragma once

#include <QString>

class EdiModel;
class JsonRowBinder;
class QJsonArray;

// Hands the rows of one table service ("getNodiPt", "getZaruruzaNodi", "getCivici", ...) to
// the model's applier of that service. orig writes the "_orig" copy where the table has one.
// known is set false (and false returned) for a service that has no applier. keepUnsent
// leaves local rows still waiting to be sent as they are.
bool applyServiceRows(EdiModel& model, JsonRowBinder& binder, const QString& service, const QJsonArray& rows,
                      bool orig, bool* known = nullptr, bool keepUnsent = false);
