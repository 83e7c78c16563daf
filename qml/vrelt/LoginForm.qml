import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// Login: on success the window goes on to the page that asked for it. A remembered
// password is kept by the desktop's secret service; without one "Salva" is disabled.
Page {
    id: page

    property bool waiting: false
    property alias userField: userField
    property alias passField: passField
    property alias saveCheck: saveCheck
    property alias errorText: errorLabel.text

    title: "Login"

    function loadData() {
        userField.text = ediDb.getMetadata("last_user");
        saveCheck.enabled = ediDb.canRememberPassword();
        saveCheck.checked = false;
        passField.text = "";
        errorLabel.text = "";
        if (saveCheck.enabled && ediDb.getMetadata("remebers_pass") === "Y") {
            saveCheck.checked = true;
            passField.text = ediDb.recallPassword(userField.text);
        }
    }

    function doLogin() {
        if (waiting)
            return;
        errorLabel.text = "";
        waiting = true;
        ediDb.doLoginProject(userField.text, passField.text, mainWindow.loginRoleNeeded, ediDb.getCurrentNetProject());
    }

    function loginDone(isOk, errorMessage) {
        if (!waiting)
            return;
        waiting = false;
        if (!isOk) {
            errorLabel.text = errorMessage;
            return;
        }
        var user = userField.text;
        ediDb.setMetadata("last_user", user);
        if (saveCheck.checked && saveCheck.enabled) {
            if (!ediDb.rememberPassword(user, passField.text))
                ediDb.forgetPassword(user);
        } else {
            ediDb.forgetPassword(user);
        }
        if (ediDb.getIsObsolete())
            msgDlg.displayDlg("Lavorazione", "Stai usando una versione obsoleta\nContatta il supporto", false, "");
        mainWindow.loginIsDone = true;
        mainWindow.popStackView();
        if (mainWindow.loginRouteTo !== "") {
            if (mainWindow.loginAdditionalParams !== null)
                mainWindow.pushStackViewId(mainWindow.loginRouteTo, mainWindow.loginAdditionalParams);
            else
                mainWindow.pushStackView(mainWindow.loginRouteTo);
        }
    }

    Connections {
        target: ediDb
        function onLoginCompleted(isOk, errorMessage) { page.loginDone(isOk, errorMessage); }
    }

    GridLayout {
        anchors.top: parent.top
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.topMargin: 40
        width: Math.min(parent.width - 40, 500)
        columns: 2
        rowSpacing: 12
        columnSpacing: 12

        Label { text: "Utente:" }
        TextField {
            id: userField
            objectName: "userField"
            Layout.fillWidth: true
            placeholderText: "Enter username"
            selectByMouse: true
            inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
        }

        Label { text: "Password:" }
        RowLayout {
            Layout.fillWidth: true
            TextField {
                id: passField
                objectName: "passField"
                Layout.fillWidth: true
                placeholderText: "Enter password"
                echoMode: TextInput.Password
                onAccepted: page.doLogin()
            }
            CheckBox {
                id: saveCheck
                objectName: "saveCheck"
                text: "Salva"
            }
        }

        Item { Layout.preferredWidth: 1 }
        RowLayout {
            Layout.fillWidth: true
            Button {
                objectName: "loginButton"
                text: "Login"
                highlighted: true
                enabled: !page.waiting
                onClicked: page.doLogin()
            }
            Button {
                objectName: "cancelButton"
                text: "Annulla"
                onClicked: mainWindow.popStackView()
            }
        }

        Label {
            id: errorLabel
            objectName: "errorLabel"
            Layout.columnSpan: 2
            Layout.fillWidth: true
            color: "red"
            wrapMode: Text.WordWrap
        }
    }
}
