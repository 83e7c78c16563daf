#include "lbl/vyklabelgeom.h"
#include "lbl/diagnostics.h"

#include <geos/geom/Geometry.h>
#include <geos/io/WKBWriter.h>
#include <geos/util/Machine.h>
#include <geos_c.h>

#include <iostream>

GeosWkbConverter::GeosWkbConverter()
    : m_writer(new geos::io::WKBWriter(2, getMachineByteOrder(), false))
    , m_reader(GEOSWKBReader_create())
{
}

GeosWkbConverter::~GeosWkbConverter()
{
    if (m_reader)
        GEOSWKBReader_destroy(m_reader);
    delete m_writer;
}

GEOSGeometry* GeosWkbConverter::convert(const geos::geom::Geometry& g)
{
    m_stream.str(std::string());
    m_stream.clear();
    m_writer->write(g, m_stream);
    m_buffer = m_stream.str();
    if (!m_reader)
        return nullptr;
    return GEOSWKBReader_read(m_reader, reinterpret_cast<const unsigned char*>(m_buffer.data()),
                              m_buffer.size());
}

VykLabelGeom::VykLabelGeom(GeosWkbConverter& converter, const geos::geom::Geometry& geometry)
    : m_handle(converter.convert(geometry))
{
}

VykLabelGeom::~VykLabelGeom()
{
    if (m_useCount != 0)
        lbl::diagnosticOut() << "nb should be 0, not " << m_useCount << std::endl;
    if (m_handle)
        GEOSGeom_destroy(m_handle);
}

const GEOSGeometry* VykLabelGeom::acquireGeometry()
{
    ++m_useCount;
    return m_handle;
}

void VykLabelGeom::releaseGeometry(const GEOSGeometry*)
{
    --m_useCount;
}
