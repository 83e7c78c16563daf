import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import QtQuick.Dialogs 1.3
import QtQuick.Layouts 1.15
import QtMultimedia 5.15
import "vykcomponents"
import "AttachAngle.js" as Attach

// The attachments of a node or a route: a grid of tiles filtered by kind, the add menu
// (gallery, panoramic photos, camera, audio note) and deletion. Opened with
// {title, parentCode, tname, idSelected}.
Page {
    id: page

    readonly property int maxPhotos: 10
    readonly property int kindAll: -1

    property string formTitle: ""
    property string parentCode: ""
    property string tname: ""
    property bool readOnly: false
    property int filterKind: kindAll
    property var attachments: []
    property var shown: []
    property string photoFolder: ""
    property string folder360: ""
    // Each opening of the add menu acts at most once.
    property bool menuUsed: true
    // Kind of the files the open chooser adds (0 photo, 2 panoramic).
    property int chooserKind: 0
    property bool chooserWaiting: false
    // Tests replace the platform dialogs by setting this to false.
    property bool dialogsEnabled: true
    property string pendingDownload: ""
    property string playing: ""

    title: formTitle + ": " + parentCode

    function loadDataId(param) {
        if (param) {
            formTitle = param.title !== undefined ? param.title : "";
            parentCode = param.parentCode !== undefined ? param.parentCode : "";
            tname = param.tname !== undefined ? param.tname : "";
        }
        reload();
    }

    function loadData() {
        reload();
    }

    function reload() {
        readOnly = ediDb.getCurrentEditMode() === 1;
        photoFolder = ediDb.getMetadata("photo_folder");
        folder360 = ediDb.getMetadata("folder_360");
        attachments = tname === "" ? [] : ediDb.getAttachList(tname, parentCode);
        applyFilter();
    }

    function applyFilter() {
        var list = [];
        for (var i = 0; i < attachments.length; i++) {
            if (filterKind === kindAll || attachments[i].attach_type === filterKind)
                list.push(attachments[i]);
        }
        shown = list;
    }

    function setFilter(kind) {
        filterKind = kind;
        applyFilter();
    }

    function describe(item) {
        switch (item.attach_type) {
        case 0: return item.with_gr_notes ? "Foto (note)" : "Foto";
        case 1: return "Audio";
        case 2: return "Foto 360";
        }
        return "Allegato";
    }

    function limitReached() {
        if (shown.length < maxPhotos)
            return false;
        msgDlg.displayDlg("Troppe foto", "Non puoi fare più di " + maxPhotos + " foto", false, "");
        return true;
    }

    function openAddMenu() {
        if (!mainWindow.canDo(1 | 2 | 4 | 8)) {
            msgDlg.displayDlg("Autorizzazione", "Non hai i diritti per questa operazione", false, "");
            return false;
        }
        menuUsed = false;
        addMenu.popup();
        return true;
    }

    // One entry of the add menu: "gallery", "pano", "panoFolder", "camera", "audio".
    function chooseEntry(entry) {
        if (menuUsed)
            return false;
        menuUsed = true;
        addMenu.close();
        switch (entry) {
        case "gallery":
        case "pano":
            if (limitReached())
                return false;
            chooserKind = entry === "pano" ? 2 : 0;
            chooserWaiting = true;
            if (dialogsEnabled)
                fileDialog.open();
            return true;
        case "panoFolder":
            if (dialogsEnabled)
                folderDialog.open();
            return true;
        case "camera":
            if (limitReached())
                return false;
            mainWindow.photoDialogNum = shown.length;
            mainWindow.pushStackViewId("vrelt/AttachNewPhoto.qml", { parentCode: parentCode, tname: tname });
            return true;
        case "audio":
            var code = ediDb.suggestNewCode(tname, "A");
            mainWindow.pushStackViewId("vrelt/AttachNewAudio.qml",
                                       { code: code, parentCode: parentCode, tname: tname });
            return true;
        }
        return false;
    }

    // The files accepted in the chooser, as "file:" addresses.
    function filesChosen(urls, folder) {
        if (folder !== undefined && folder !== "")
            ediDb.setMetadata("photo_folder", folder.toString());
        for (var i = 0; i < urls.length; i++) {
            if (typeof ediServices.fireNewPhotoChoosen === "function")
                ediServices.fireNewPhotoChoosen(urls[i].toString());
            else
                addChosen(urls[i].toString());
        }
        chooserWaiting = false;
    }

    function addChosen(path) {
        ediDb.saveAttachment(tname, parentCode, chooserKind, path, "", 0, 0, 0, 0, 0, 0, 0, 0, 0,
                             0, "", "", "", 0, 0, 0, 0);
        reload();
    }

    function folderChosen(folder) {
        ediDb.setMetadata("folder_360", folder.toString());
        ediDb.saveAttachmentFolder(tname, parentCode, 2, folder.toString());
        reload();
    }

    function tileTapped(item) {
        if (item.photo_path === "") {
            pendingDownload = item.code;
            downloadTimer.restart();
            return;
        }
        if (item.attach_type === 1) {
            playing = item.code;
            player.source = Attach.fileUrl(item.photo_path);
            player.play();
            return;
        }
        // Photos and panoramic photos alike open in the photo viewer.
        mainWindow.pushStackViewId("vrelt/AttachViewPhoto.qml",
                                   { tname: tname, code: item.code, file: Attach.fileUrl(item.photo_path) });
    }

    function askDelete(code) {
        deleteDlg.displayDlg("Cancella foto", "Cancello?", true, code);
    }

    function deleteConfirmed(code) {
        ediDb.deletePhoto(tname, code);
        reload();
    }

    Connections {
        target: ediServices
        ignoreUnknownSignals: true
        function onNewPhotoChoosen(photoPath) {
            page.addChosen(photoPath);
        }
    }

    Timer {
        id: downloadTimer
        objectName: "downloadTimer"
        interval: 500
        repeat: false
        onTriggered: {
            if (typeof ediServices.downloadSinglePhoto === "function")
                ediServices.downloadSinglePhoto(page.tname, page.pendingDownload);
            page.pendingDownload = "";
            page.reload();
        }
    }

    Audio {
        id: player
        onStopped: page.playing = ""
    }

    CompGenericDialog {
        id: deleteDlg
        objectName: "deleteDlg"
        onExitWithYes: page.deleteConfirmed(operation)
    }

    FileDialog {
        id: fileDialog
        title: "Scegli una o più foto"
        selectMultiple: true
        nameFilters: ["Image files (*.jpg *.jpeg)"]
        folder: ediServices.dialogStartFolder(page.photoFolder, "pictures")
        onAccepted: page.filesChosen(fileUrls, folder)
        onRejected: page.chooserWaiting = false
    }

    FileDialog {
        id: folderDialog
        title: "Scegli cartella"
        selectFolder: true
        folder: ediServices.dialogStartFolder(page.folder360, "desktop")
        onAccepted: page.folderChosen(folder)
    }

    Menu {
        id: addMenu
        objectName: "addMenu"
        MenuItem { text: "Foto da galleria"; onTriggered: page.chooseEntry("gallery") }
        MenuItem { text: "Foto 360 file singolo"; onTriggered: page.chooseEntry("pano") }
        MenuItem {
            text: "Foto 360 cartella"
            visible: ediDb.isDesktop()
            height: visible ? implicitHeight : 0
            onTriggered: page.chooseEntry("panoFolder")
        }
        MenuItem { text: "Foto da camera"; onTriggered: page.chooseEntry("camera") }
        MenuItem { text: "Registra audio"; onTriggered: page.chooseEntry("audio") }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 8

        RowLayout {
            Layout.fillWidth: true
            RadioButton {
                objectName: "filterAll"
                text: "Tutti"
                checked: page.filterKind === page.kindAll
                onClicked: page.setFilter(page.kindAll)
            }
            RadioButton {
                objectName: "filterPhoto"
                text: "Foto"
                checked: page.filterKind === 0
                onClicked: page.setFilter(0)
            }
            RadioButton {
                objectName: "filterAudio"
                text: "Audio"
                checked: page.filterKind === 1
                onClicked: page.setFilter(1)
            }
            RadioButton {
                objectName: "filterPano"
                text: "Foto 360"
                visible: mainWindow.photoFromGallery
                checked: page.filterKind === 2
                onClicked: page.setFilter(2)
            }
        }

        GridView {
            id: grid
            objectName: "attachGrid"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            cellWidth: 160
            cellHeight: 160
            model: page.readOnly ? page.shown : page.shown.concat([{ addTile: true }])

            delegate: Rectangle {
                id: tile
                objectName: modelData.addTile ? "addTile" : "tile_" + modelData.code
                width: 150
                height: 150
                radius: 4
                border.color: Material.color(Material.Grey)
                color: tapArea.pressed ? Material.color(Material.Grey, Material.Shade200) : "white"

                readonly property bool isAdd: modelData.addTile === true
                readonly property bool hasFile: !isAdd && modelData.photo_path !== ""
                readonly property bool isPicture: !isAdd && modelData.attach_type !== 1

                MouseArea {
                    id: tapArea
                    anchors.fill: parent
                    onClicked: tile.isAdd ? page.openAddMenu() : page.tileTapped(modelData)
                }

                Image {
                    objectName: "tilePhoto"
                    anchors.fill: parent
                    anchors.margins: 4
                    anchors.bottomMargin: 40
                    visible: tile.hasFile && tile.isPicture
                    source: visible ? Attach.photoUrl(Attach.fileUrl(modelData.photo_path)) : ""
                    fillMode: Image.PreserveAspectFit
                    autoTransform: true
                    asynchronous: true
                    sourceSize.width: 150
                }

                Label {
                    objectName: "tileIcon"
                    anchors.centerIn: parent
                    anchors.verticalCenterOffset: tile.isAdd ? 0 : -20
                    visible: tile.isAdd || !tile.hasFile || !tile.isPicture
                    font.family: FaVariables.solid
                    font.pointSize: 32
                    color: Material.primary
                    text: tile.isAdd ? FaVariables.fa_plus
                        : !tile.hasFile ? FaVariables.fa_cloud_download_alt
                        : (page.playing === modelData.code ? FaVariables.fa_play : FaVariables.fa_headphones)
                }

                Column {
                    anchors.left: parent.left
                    anchors.bottom: parent.bottom
                    anchors.margins: 6
                    Label {
                        objectName: "tileText"
                        text: tile.isAdd ? "Aggiungi" : page.describe(modelData)
                        font.bold: true
                    }
                    Label {
                        visible: !tile.isAdd
                        text: tile.isAdd ? "" : Qt.formatDate(modelData.dt_exec, "dd/MM/yyyy")
                        font.pointSize: 9
                    }
                }

                RoundButton {
                    objectName: "deleteButton"
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    visible: !tile.isAdd && !page.readOnly
                    text: FaVariables.fa_trash
                    font.family: FaVariables.solid
                    onClicked: page.askDelete(modelData.code)
                }
            }
        }
    }
}
