#pragma once
// Drawing styles of the notes over a photo, built once per key and kept until the cache is
// destroyed, and the painter that draws a stored notes document onto the photo's image.
// Not shared between threads: the photo notes map and every report run own one each.

#include <QString>

#include <map>
#include <memory>

#include "vectorstyle.h"

class QPaintDevice;

class NotesStyleCache
{
public:
    enum Kind { Line = 0, Point = 1 };
    // Index of "notes" in the attribute list of the photo notes map's sources: point labels.
    static constexpr int kNotesField = 1;

    NotesStyleCache() = default;
    NotesStyleCache(const NotesStyleCache&) = delete;
    NotesStyleCache& operator=(const NotesStyleCache&) = delete;

    // The same object for every later call with the same key; lives as long as the cache.
    vyk::VectorStyle* getStyle(int kind, int type, int color, int size, int style);

    // Draws the document onto the device (the photo at full size, y of a note counted up from
    // its bottom edge). False, nothing drawn, when the text is empty or not JSON.
    bool paintNotes(QPaintDevice* device, const QString& text);

    // "<kind>_<type>" for a preset, "<kind>_<colour>_<size>_<style>" for a user-defined note.
    static QString styleKey(int kind, int type, int color, int size, int style);
    int styleCount() const { return int(m_styles.size()); }

private:
    std::map<QString, std::unique_ptr<vyk::VectorStyle>> m_styles;
};
