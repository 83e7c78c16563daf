#pragma once
// A model on a private work database with the real schema, and positional rows written
// as JSON text.

#include <QJsonArray>
#include <QJsonDocument>

#include "../workdb/workdbfixture.h"
#include "exchangemodel.h"
#include "jsonrow.h"

struct PayloadFixture : WorkDbFixture
{
    static QJsonArray rows(const char* json) { return QJsonDocument::fromJson(json).array(); }
};
