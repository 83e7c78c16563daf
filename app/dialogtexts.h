#pragma once
// Italian for the texts of Qt Quick's own file and folder dialog, for which Qt ships no
// Italian catalogue: its column titles, buttons and tool tips.

#include <QTranslator>

class DialogTexts : public QTranslator
{
public:
    using QTranslator::QTranslator;

    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                      int n = -1) const override;
};
