# Precompiled headers. Most of a source's compile time in this code base went into parsing the
# same Qt, GEOS and PROJ headers again for every source. They are parsed once into a
# precompiled header that every library and tool of ours reuses, and once more with Qt Test
# for the test programs and benchmarks (kv_apply_pch below).
#
# GCC uses a precompiled header only where each macro defined when it was made is defined the
# same way (QT_NO_FOREACH, USE_UNSTABLE_GEOS_CPP_API, _REENTRANT...), and where no macro the
# header tests is defined otherwise (QT_GUI_LIB, for Qt Test's headers). So the headers are
# made by small carrier targets that link no more than their users have in common; a mismatch
# is reported by GCC (-Winvalid-pch) and the source then parses the headers itself. The
# headers are named with their module (<QtSql/QSqlQuery>): a carrier needs Qt's include root
# only.
#
# The sanitizer build (the test suite, CI) uses none: measured per object there (compile
# command alone, no compiler cache, user + system time), mapping a header of 200-250 MB costs
# 4-6 s of system time per object and saves no user time at -O1 with the sanitizers (a model
# source: 31.7 + 6.7 s with it, 22.6 + 2.4 s without; a test program's source 16.6 + 7.7 s
# against 19.9 + 3.0 s; an empty moc object 5.5 + 6.0 s against 0.1 + 0.1 s). A smaller header of
# the test programs' own kind (Qt Test, QtCore, QtSql, QtNetwork, the standard library: 160 MB)
# fares no better at -Og: 7.8 + 4.3 s against 10.8 + 1.9 s. Most of a test object's parse is
# the standard library and QtCore, whose templates it still instantiates itself.
# KV_PRECOMPILED_HEADERS=ON brings them back.
if(KV_SANITIZE)
  set(kv_pch_default OFF)
else()
  set(kv_pch_default ON)
endif()
option(KV_PRECOMPILED_HEADERS "Precompiled headers for our targets" ${kv_pch_default})

set(KV_PCH_HEADERS
  <algorithm> <cmath> <functional> <map> <memory> <mutex> <set> <string> <vector>
  <QtCore/QByteArray> <QtCore/QDateTime> <QtCore/QDebug> <QtCore/QDir> <QtCore/QFile>
  <QtCore/QFileInfo> <QtCore/QHash> <QtCore/QJsonArray> <QtCore/QJsonDocument>
  <QtCore/QJsonObject> <QtCore/QList> <QtCore/QMap> <QtCore/QMutex> <QtCore/QObject>
  <QtCore/QPointF> <QtCore/QRegularExpression> <QtCore/QSet> <QtCore/QStandardPaths>
  <QtCore/QString> <QtCore/QStringList> <QtCore/QThread> <QtCore/QTimer> <QtCore/QUrl>
  <QtCore/QVariant> <QtCore/QVector>
  <QtGui/QColor> <QtGui/QFont> <QtGui/QImage> <QtGui/QPainter> <QtGui/QPen> <QtGui/QPixmap>
  <QtGui/QPolygonF>
  <QtSql/QSqlDatabase> <QtSql/QSqlError> <QtSql/QSqlQuery> <QtSql/QSqlRecord>
  <QtNetwork/QNetworkAccessManager> <QtNetwork/QNetworkReply> <QtNetwork/QNetworkRequest>
  <QtQml/QJSEngine> <QtQml/QJSValue> <QtQml/QQmlEngine> <QtQuick/QQuickItem>
  <QtQuick/QQuickPaintedItem> <QtQuick/QQuickWindow>
  <geos/geom/Coordinate.h> <geos/geom/Envelope.h> <geos/geom/Geometry.h>
  <geos/geom/GeometryFactory.h> <geos/geom/LineString.h> <geos/geom/MultiLineString.h>
  <geos/geom/Point.h> <geos/geom/Polygon.h> <geos/io/WKBReader.h>
  <proj.h>)

# Qt Test parses all of QtCore; Qt Quick Test is left out, as it reads each program's own
# QUICK_TEST_SOURCE_DIR.
set(KV_TEST_PCH_HEADERS <QtTest/QtTest> ${KV_PCH_HEADERS})

# The label engine: the standard library and GEOS, no Qt.
set(KV_LABELENGINE_PCH_HEADERS
  <algorithm> <cmath> <cstdint> <deque> <iostream> <memory> <mutex> <string> <utility> <vector>
  <geos_c.h> <geos/geom/Geometry.h>)

# kv_use_pch(<target>): the target reuses a precompiled header once every target exists (the
# choice depends on what it links, which its folder may still add to).
function(kv_use_pch target)
  set_property(GLOBAL APPEND PROPERTY KV_PCH_USERS ${target})
endfunction()

# The targets whose usage requirements (compile definitions...) <target> takes, into <out>:
# the ones it links and, from them on, what they link publicly.
function(kv_usage_closure target out)
  set(seen "")
  set(todo "")
  get_target_property(direct ${target} LINK_LIBRARIES)
  foreach(l ${direct})
    if(TARGET "${l}")
      list(APPEND todo ${l})
    endif()
  endforeach()
  while(todo)
    list(POP_FRONT todo t)
    if(t IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${t})
    get_target_property(iface ${t} INTERFACE_LINK_LIBRARIES)
    # Only targets: not $<LINK_ONLY:...> (a static library's private link, which passes no
    # usage requirements), flags or the scope markers of links made from other folders.
    foreach(l ${iface})
      if(TARGET "${l}")
        list(APPEND todo ${l})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# A carrier target <name> that makes a precompiled header of <headers> with the settings of
# our targets and the Qt modules given (their QT_<MODULE>_LIB definitions).
function(kv_pch_carrier name modules)
  if(TARGET ${name})
    return()
  endif()
  set(src ${CMAKE_BINARY_DIR}/${name}.cpp)
  file(CONFIGURE OUTPUT ${src} CONTENT "// The precompiled header of the targets that link ${modules}.\n")
  add_library(${name} OBJECT ${src})
  list(TRANSFORM modules PREPEND Qt5::)
  target_link_libraries(${name} PRIVATE ${modules} GEOS::geos PROJ::proj)
  target_include_directories(${name} SYSTEM PRIVATE ${Qt5Core_INCLUDE_DIRS})
  # What Qt5::Core gives every user outside Debug builds (Qt's headers read it).
  target_compile_definitions(${name} PRIVATE $<$<NOT:$<CONFIG:Debug>>:QT_NO_DEBUG>)
  kv_target_defaults(${name})
  set_target_properties(${name} PROPERTIES AUTOMOC OFF)
  target_precompile_headers(${name} PRIVATE ${ARGN})
endfunction()

# The carrier for <target>: with Qt Test (test programs, benchmarks and their helper libraries)
# one per set of the Qt modules whose QT_<MODULE>_LIB Qt Test's headers read, else one for all.
function(kv_pch_for target out)
  kv_usage_closure(${target} closure)
  if(NOT Qt5::Test IN_LIST closure)
    kv_pch_carrier(kv_pch "" ${KV_PCH_HEADERS})
    set(${out} kv_pch PARENT_SCOPE)
    return()
  endif()
  set(modules Test)
  set(name kv_testpch)
  foreach(m Gui Network Widgets)
    if(Qt5::${m} IN_LIST closure)
      list(APPEND modules ${m})
      string(TOLOWER "${name}_${m}" name)
    endif()
  endforeach()
  kv_pch_carrier(${name} "${modules}" ${KV_TEST_PCH_HEADERS})
  set(${out} ${name} PARENT_SCOPE)
endfunction()

# Called once every target exists. A target's moc object (<target>_autogen/mocs_compilation.cpp,
# empty where the sources include their own .moc) is compiled without the header: loading it
# cost more than the whole object.
function(kv_apply_pch)
  if(NOT KV_PRECOMPILED_HEADERS)
    return()
  endif()
  get_property(users GLOBAL PROPERTY KV_PCH_USERS)
  list(REMOVE_DUPLICATES users)
  foreach(target ${users})
    get_target_property(automoc ${target} AUTOMOC)
    if(automoc)
      get_target_property(bindir ${target} BINARY_DIR)
      set_source_files_properties(${bindir}/${target}_autogen/mocs_compilation.cpp TARGET_DIRECTORY ${target}
                                  PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
    get_target_property(own ${target} PRECOMPILE_HEADERS)
    get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    if(own OR reused)
      continue()
    endif()
    kv_pch_for(${target} carrier)
    target_precompile_headers(${target} REUSE_FROM ${carrier})
    # The headers were made with the GEOS C++ interface switched on.
    target_compile_definitions(${target} PRIVATE USE_UNSTABLE_GEOS_CPP_API)
  endforeach()
endfunction()
