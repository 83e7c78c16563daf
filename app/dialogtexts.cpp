/*
 * Looks up Italian wording for a single Qt context by scanning a constant table for an exact match
 * of the English source text. A null QString means there is no translation here, and Qt then tries
 * the other installed translators before falling back to the source text.
 */
#include "dialogtexts.h"

#include <cstring>

namespace {

struct Text
{
    const char* source;
    const char* italian;
};

// The dialog's own texts (QtQuick.Dialogs' DefaultFileDialog.qml).
constexpr Text kFileDialog[] = {
    {"Filename", "Nome"},
    {"Type", "Tipo"},
    {"Size", "Dimensione"},
    {"Modified", "Modificato"},
    {"Accessed", "Ultimo accesso"},
    {"Cancel", "Annulla"},
    {"Choose", "Scegli"},
    {"Open", "Apri"},
    {"Save", "Salva"},
    {"Go up to the folder containing this one", "Vai alla cartella che contiene questa"},
    {"Add the current directory as a favorite", "Aggiungi la cartella corrente ai preferiti"},
    {"Remove favorite", "Rimuovi dai preferiti"},
};

} // namespace

QString DialogTexts::translate(const char* context, const char* sourceText, const char*, int) const
{
    // The null tests come first because strcmp needs valid pointers.
    if (!context || !sourceText || std::strcmp(context, "DefaultFileDialog") != 0)
        return QString();
    for (const Text& t : kFileDialog) {
        if (std::strcmp(t.source, sourceText) == 0)
            return QString::fromUtf8(t.italian);
    }
    return QString();
}
