import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "vrelt/vykcomponents"

// Administration menu. The reminder is paused while it is shown.
Page {
    id: page

    title: "Admin"

    function loadData() {
        timerEdits.stop();
    }

    function saveData() {
        timerEdits.start();
        return true;
    }

    ColumnLayout {
        anchors.top: parent.top
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.topMargin: 20
        spacing: 16

        Label {
            Layout.alignment: Qt.AlignHCenter
            text: "Area amministrazione"
            font.pixelSize: 22
            font.bold: true
        }

        Repeater {
            model: [
                { icon: FaVariables.fa_upload, text: "Carica nuovo progetto", page: "ProjectLoadForm.qml" },
                { icon: FaVariables.fa_list_alt, text: "Modifica progetto esistente", page: "ProjectManageChooseForm.qml" },
                { icon: FaVariables.fa_user_plus, text: "Gestione utenti e gruppi", page: "/vrelt/usermgm/UserList.qml" },
                { icon: FaVariables.fa_list_alt, text: "Gestione voci listino", page: "AdminListino.qml" }
            ]
            RowLayout {
                spacing: 12
                CompRoundButton {
                    icon: modelData.icon
                    onPressed: mainWindow.pushStackView(modelData.page)
                }
                Label { text: modelData.text; font.pixelSize: 16 }
            }
        }
    }
}
