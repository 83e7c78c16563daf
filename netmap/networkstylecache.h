#pragma once
// Drawing styles of the project map's nodes, routes and street graph, built once per
// (layer kind, theme, theme value, subtheme value) and kept for the life of the map item.
// Building a node or route style also writes its legend image "<key>.png" into the
// "legend" folder of the application data folder. GUI thread only.

#include <QString>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>

#include "vectorstyle.h"

class NetworkStyleCache
{
public:
    enum Kind { Nodes = 0, Routes = 1, Grafo = 10 };

    NetworkStyleCache() = default;
    ~NetworkStyleCache() { clear(); }
    NetworkStyleCache(const NetworkStyleCache&) = delete;
    NetworkStyleCache& operator=(const NetworkStyleCache&) = delete;

    // Routes show their longer text (sub-route lengths, cables' fibres) from this resolution
    // (map units a pixel) down.
    static constexpr double kRouteNearResolution = 0.2;

    // Null when the combination is not drawn (remembered as such).
    const vyk::VectorStyle* getStyle(int kind, int theme, int value, int subtheme);
    void setFormat(int format) { m_format = format; }
    void clear()
    {
        m_found.clear();
        m_styles.clear();
    }

    // The style's key and legend file name: kind*100000 + theme*10000 + value*10 + subtheme
    // while value is 0-999 and subtheme 0-9; otherwise "kind_theme_value_subtheme", so that
    // owner-coded type values never share a key with another theme's value.
    static QString styleKey(int kind, int theme, int value, int subtheme);
    static QString legendFolder();
    // Colour of a work-zone slot (1 to 11); invalid for any other slot.
    static QColor zoneColor(int slot);

private:
    std::unique_ptr<vyk::VectorStyle> nodeStyle(int theme, int value, int subtheme) const;
    std::unique_ptr<vyk::VectorStyle> nodeTypeStyle(int value, int subtheme) const;
    std::unique_ptr<vyk::VectorStyle> nodeProgressStyle(int value, int subtheme) const;
    std::unique_ptr<vyk::VectorStyle> zoneNodeStyle(int slot) const;
    std::unique_ptr<vyk::VectorStyle> routeStyle(int theme, int value, int subtheme) const;
    std::unique_ptr<vyk::VectorStyle> routeTypeStyle(int value) const;
    std::unique_ptr<vyk::VectorStyle> routeTypeStyleAb(int value) const;
    std::unique_ptr<vyk::VectorStyle> grafoStyle(int theme, int value) const;
    static void writeLegendImage(const QString& key, int width, int height, int kind, const vyk::VectorStyle* style);

    // The painter asks once per feature: the styles found so far by their four numbers, so
    // that a frame builds no key text.
    using Numbers = std::array<int, 4>;
    struct NumbersHash
    {
        std::size_t operator()(const Numbers& n) const
        {
            std::size_t h = 0;
            for (int v : n)
                h = h * 1000003u ^ std::hash<int>()(v);
            return h;
        }
    };
    std::unordered_map<Numbers, const vyk::VectorStyle*, NumbersHash> m_found;
    std::map<QString, std::unique_ptr<vyk::VectorStyle>> m_styles;
    int m_format = 0;
};
