#pragma once
// Shapefile layers uploaded to the project-server double, read as the server would load
// them: each feature's CODE and geometry, reprojected into the map's EPSG:3857 as WKT.

#include <string>
#include <vector>

namespace kvtest {

struct ShapeFeature
{
    std::string code;     // the CODE field; empty when the layer has none
    std::string wkt;      // POINT, MULTILINESTRING or POLYGON/MULTIPOLYGON
    long long length = -1; // the LUNGH_CM field when the layer has it and it is not null
};

// Reads a layer from the bytes of its three files. False, with the reason, when the files
// are no shapefile, their parts disagree (record counts, index) or the EPSG code is unknown.
bool readShapeLayer(const std::string& shp, const std::string& shx, const std::string& dbf, int epsg,
                    std::vector<ShapeFeature>* features, std::string* error);

} // namespace kvtest
