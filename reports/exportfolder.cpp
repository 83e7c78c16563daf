/*
 * Shapes a project description into folder and file names; both builders finish with
 * safeComponent(), which replaces characters one for one.
 */
#include "exportfolder.h"

namespace exportfolder {

QString safeComponent(const QString& text)
{
    QString safe = text;
    bool leading = true;
    for (QChar& c : safe) {
        const bool dot = c == QLatin1Char('.');
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control
            || (leading && dot))
            c = QLatin1Char('_');
        // Only the unbroken run of dots at the start is replaced: "..a.b" becomes "__a.b".
        leading = leading && dot;
    }
    return safe;
}

QString subfolderName(const QString& description)
{
    QString name = description;
    name.replace(QLatin1Char(' '), QLatin1Char('_'));
    return safeComponent(name);
}

// The filter runs on the assembled name, so separators in the description are covered too.
QString prefixCandidate(const QString& description, int i, const QDate& day)
{
    QString descr = description.toUpper();
    descr.remove(QLatin1Char(' '));
    return safeComponent(QStringLiteral("AB_%1_%2_%3").arg(descr).arg(i).arg(day.toString(QStringLiteral("yyyyMMdd"))));
}

} // namespace exportfolder
