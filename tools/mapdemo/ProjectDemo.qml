import QtQuick 2.15
import QtQuick.Window 2.15
import VykGis 1.0

// The project map over a generated project; the program frames it and selects a node.
Window {
    width: 1024
    height: 700
    visible: true
    title: "kv-mapdemo: project map"

    GeneralMap {
        objectName: "projectMap"
        anchors.fill: parent
    }
}
