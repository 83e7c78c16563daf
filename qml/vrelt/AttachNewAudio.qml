import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import VykGis 1.0
import "vykcomponents"

// The recording page of an audio note: record, pause and resume, stop and store.
// Opened with {code, parentCode, tname}. Without an audio input it says so.
Page {
    id: page

    property string code: ""
    property string parentCode: ""
    property string tname: ""
    property bool recording: false
    property string durationLabel: "0s"
    // Why the last recording was not kept; empty otherwise.
    property string failureText: ""
    readonly property bool available: recorder.isAvailable()

    title: "Audio: " + parentCode

    function loadDataId(param) {
        if (param) {
            code = param.code !== undefined ? param.code : "";
            parentCode = param.parentCode !== undefined ? param.parentCode : "";
            tname = param.tname !== undefined ? param.tname : "";
        }
    }

    function durationText(ms) {
        return (ms / 1000).toFixed(2) + " sec.";
    }

    function startRecording() {
        failureText = "";
        recording = recorder.startRecord(tname, ediDb.getCurrentNetProject(), code);
        return recording;
    }

    function togglePause() {
        return recorder.paused ? recorder.resumeRecord() : recorder.pauseRecord();
    }

    function stopRecording() {
        var path = recorder.stopRecord();
        recording = false;
        if (path === "") {
            var why = recorder.lastError();
            failureText = why !== "" ? "Registrazione non salvata: " + why : "";
            return "";
        }
        if (ediDb.saveAttachmentByCode(code, tname, parentCode, 1, path, "", 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                       0, "", "", "", 0, 0, 0, 0) === "") {
            failureText = "Registrazione non salvata: il database di lavoro non può essere scritto";
            return "";
        }
        mainWindow.popStackView();
        return path;
    }

    AudioManager {
        id: recorder
        onDurationChanged: page.durationLabel = page.durationText(duration)
    }

    ColumnLayout {
        anchors.centerIn: parent
        spacing: 20

        Label {
            objectName: "unavailableText"
            Layout.alignment: Qt.AlignHCenter
            visible: !page.available
            font.pixelSize: 16
            text: "Registrazione audio non disponibile su questo dispositivo"
        }

        Label {
            objectName: "durationText"
            Layout.alignment: Qt.AlignHCenter
            font.pixelSize: 24
            text: page.durationLabel
        }

        Label {
            objectName: "failureText"
            Layout.alignment: Qt.AlignHCenter
            visible: page.failureText !== ""
            wrapMode: Text.WordWrap
            text: page.failureText
        }

        Row {
            Layout.alignment: Qt.AlignHCenter
            spacing: 20
            CompRoundButton {
                objectName: "recordButton"
                icon: FaVariables.fa_microphone
                enabled: page.available && !page.recording
                onPressed: page.startRecording()
            }
            CompRoundButton {
                objectName: "pauseButton"
                icon: recorder.paused ? FaVariables.fa_play : FaVariables.fa_pause
                enabled: page.recording
                onPressed: page.togglePause()
            }
            CompRoundButton {
                objectName: "stopButton"
                icon: FaVariables.fa_stop
                enabled: page.recording
                onPressed: page.stopRecording()
            }
        }
    }
}
