import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// A date field: shows the chosen date or a grey placeholder, opens a month calendar and
// clears. Forms read and write it as "yyyyMMdd" text.
Item {
    id: root

    property var dateSel: null
    property string dateFormat: "dd/MM/yyyy"
    property string placeholderText: "Sel. data"
    property alias fontSize: dateText.font.pointSize
    property alias displayText: dateText.text
    property alias displayColor: dateText.color
    property alias popup: calPopup

    implicitWidth: 140
    implicitHeight: 30

    function toText() {
        return toTextFmt("yyyyMMdd");
    }

    function toTextFmt(aFormat) {
        if (dateSel === null || dateSel === undefined)
            return "";
        return Qt.formatDate(dateSel, aFormat);
    }

    function fromText(aText) {
        fromTextFmt(aText, "yyyyMMdd");
    }

    function fromTextFmt(aText, aFormat) {
        if (aText === undefined || aText === null || aText === "") {
            dateSel = null;
            return;
        }
        dateSel = Date.fromLocaleString(Qt.locale(), aText, aFormat);
    }

    function openCalendar() {
        calendar.date = dateSel ? dateSel : new Date();
        calendar.resetBindings();
        calPopup.open();
    }

    RowLayout {
        anchors.fill: parent
        spacing: 4

        Text {
            id: dateText
            Layout.fillWidth: true
            verticalAlignment: Text.AlignVCenter
            font.pointSize: 11
            text: root.dateSel ? Qt.formatDate(root.dateSel, root.dateFormat) : root.placeholderText
            color: root.dateSel ? "black" : "gray"
            elide: Text.ElideRight
        }
        Image {
            id: calImage
            Layout.preferredWidth: 20
            Layout.preferredHeight: 20
            sourceSize: Qt.size(20, 20)
            source: "qrc:/vrelt/assets/svg/calendar.svg"
            enabled: root.enabled
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: root.openCalendar()
            }
        }
        Image {
            Layout.preferredWidth: 13
            Layout.preferredHeight: 20
            sourceSize: Qt.size(13, 20)
            fillMode: Image.PreserveAspectFit
            source: "qrc:/vrelt/assets/svg/times-solid.svg"
            enabled: calImage.enabled
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: root.dateSel = null
            }
        }
    }

    Popup {
        id: calPopup
        width: 400
        height: 400
        x: (root.width - width) / 2
        y: (root.height - height) / 2
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        padding: 0

        CompCalendar {
            id: calendar
            anchors.fill: parent
            onDateSelect: {
                root.dateSel = newDate;
                calPopup.close();
            }
        }
    }
}
