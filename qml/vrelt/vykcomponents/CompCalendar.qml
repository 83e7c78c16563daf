import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import QtQuick.Layouts 1.15
import Qt.labs.calendar 1.0

// A month view for choosing one day. Choosing does not change `date`: whoever bound it
// keeps the binding and decides what to do with `dateSelect`.
Rectangle {
    id: cal

    property var date: new Date()
    property int month: 0
    property int year: 2000
    property bool dateSelected: false
    property bool mobileMode: false
    property alias grid: monthGrid

    signal dateSelect(var newDate)

    implicitWidth: 400
    implicitHeight: 400
    color: Material.background

    function resetBindings() {
        month = date.getMonth();
        year = date.getFullYear();
    }

    function sameDates(date1, date2) {
        if (!date1 || !date2)
            return false;
        return date1.getFullYear() === date2.getFullYear()
            && date1.getMonth() === date2.getMonth()
            && date1.getDate() === date2.getDate();
    }

    function goBackward() {
        if (month === 0) {
            month = 11;
            year = year - 1;
        } else {
            month = month - 1;
        }
    }

    function goForward() {
        if (month === 11) {
            month = 0;
            year = year + 1;
        } else {
            month = month + 1;
        }
    }

    function firstOfMonth(aMonth) {
        return new Date(2018, aMonth, 1);
    }

    function monthName(aMonth) {
        return firstOfMonth(aMonth).toLocaleDateString(monthGrid.locale, "MMMM");
    }

    function clickDay(day) {
        if (sameDates(day, date))
            return;
        dateSelected = true;
        dateSelect(day);
    }

    Component.onCompleted: resetBindings()

    ColumnLayout {
        anchors.fill: parent
        spacing: 2

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 50
            color: Material.primary

            Column {
                anchors.verticalCenter: parent.verticalCenter
                anchors.left: parent.left
                anchors.leftMargin: 10
                Text {
                    text: cal.date.toLocaleDateString(monthGrid.locale, "ddd d MMMM")
                    color: "white"
                    font.bold: true
                    font.pixelSize: 20
                }
                Text {
                    text: cal.date.getFullYear()
                    color: Material.color(Material.Grey, Material.Shade200)
                    font.bold: true
                    font.pixelSize: 12
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            RoundButton {
                objectName: "monthBack"
                flat: true
                text: FaVariables.fa_chevron_left
                font.family: FaVariables.solid
                font.pointSize: 14
                onClicked: cal.goBackward()
            }
            Label {
                objectName: "monthLabel"
                Layout.minimumWidth: 100
                horizontalAlignment: Text.AlignHCenter
                text: cal.monthName(cal.month)
                font.bold: true
            }
            RoundButton {
                objectName: "monthForward"
                flat: true
                text: FaVariables.fa_chevron_right
                font.family: FaVariables.solid
                font.pointSize: 14
                onClicked: cal.goForward()
            }
            Item { Layout.fillWidth: true }
            RoundButton {
                flat: true
                text: FaVariables.fa_chevron_left
                font.family: FaVariables.solid
                font.pointSize: 14
                onClicked: cal.year = cal.year - 1
            }
            Label {
                objectName: "yearLabel"
                Layout.minimumWidth: 70
                horizontalAlignment: Text.AlignHCenter
                text: cal.year
                font.bold: true
            }
            RoundButton {
                flat: true
                text: FaVariables.fa_chevron_right
                font.family: FaVariables.solid
                font.pointSize: 14
                onClicked: cal.year = cal.year + 1
            }
        }

        DayOfWeekRow {
            Layout.fillWidth: true
            locale: monthGrid.locale
        }

        MonthGrid {
            id: monthGrid
            Layout.fillWidth: true
            Layout.fillHeight: true
            month: cal.month
            year: cal.year
            // Month and day names in Italian, like every page, whatever the machine's locale.
            locale: Qt.locale("it_IT")

            delegate: Rectangle {
                readonly property bool isSelected: cal.sameDates(model.date, cal.date)
                readonly property bool isToday: cal.sameDates(model.date, new Date())
                radius: 30
                color: isSelected ? Material.accent : (isToday ? "yellow" : "transparent")

                Text {
                    anchors.centerIn: parent
                    text: model.day
                    font.pointSize: 14
                    color: parent.isSelected ? "white"
                         : parent.isToday ? Material.accent
                         : model.month !== cal.month ? Material.color(Material.Grey, Material.Shade400)
                         : "black"
                }
            }

            onClicked: cal.clickDay(date)
        }
    }
}
