#pragma once

#include <QString>

class ExchangeModel;
class JsonRowBinder;
class ReplyRows;

// Hands the rows of one table service ("getNodiPt", "getZaruruzaNodi", "getCivici", ...) to
// the exchange's applier of that service. orig writes the "_orig" copy where the table has one.
// known is set false (and false returned) for a service that has no applier. keepUnsent
// leaves local rows still waiting to be sent as they are. A QJsonArray of rows converts.
bool applyServiceRows(ExchangeModel& model, JsonRowBinder& binder, const QString& service, const ReplyRows& rows,
                      bool orig, bool* known = nullptr, bool keepUnsent = false);
