import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "vykcomponents"

// The logged-in user and the privilege bits of the last login (shown, not editable).
Rectangle {
    id: panel

    property bool userIsAdmin: false
    property alias userText: userLabel.text

    color: "transparent"
    height: 70
    implicitHeight: 70

    function updatePanel() {
        var user = ediDb.getMetadata("last_user");
        userIsAdmin = false;
        if (user === "") {
            user = "<fai login>";
        } else {
            if (ediDb.getMetadata("last_role") === "ADMIN") {
                user += " (ADMIN)";
                userIsAdmin = true;
            }
            if (ediDb.getTestMode())
                user += " (Server di TEST)";
        }
        userLabel.text = "Utente: " + user;
    }

    Component.onCompleted: updatePanel()

    RowLayout {
        anchors.fill: parent
        anchors.margins: 4

        IconButton {
            objectName: "loginButton"
            Layout.preferredWidth: 140
            text: "LOGIN"
            icon: FaVariables.fa_sign_in_alt
            onPressed: mainWindow.makeLogin("", "", true)
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 0
            Label { id: userLabel; Layout.fillWidth: true; elide: Text.ElideRight }
            Flow {
                Layout.fillWidth: true
                Repeater {
                    model: [ { text: "Progettista", bit: 1 }, { text: "Dl", bit: 2 },
                             { text: "Impresa", bit: 4 }, { text: "Committente", bit: 8 } ]
                    CheckBox {
                        text: modelData.text
                        checked: (mainWindow.userPriv & modelData.bit) !== 0
                        // Shows the privilege only: a click is undone at once.
                        onClicked: checked = Qt.binding(function() { return (mainWindow.userPriv & modelData.bit) !== 0; })
                    }
                }
            }
        }
    }
}
