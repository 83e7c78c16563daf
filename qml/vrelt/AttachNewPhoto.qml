import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import QtMultimedia 5.15
import QtPositioning 5.15
import QtSensors 5.15
import "vykcomponents"
import "AttachAngle.js" as Attach

// The camera page: a still taken here becomes a photo of the node or route with the
// position, accelerations, magnetic field, azimuth and viewing direction of the shot.
// Opened with {parentCode, tname}. Without a camera it says so and takes nothing.
Page {
    id: page

    readonly property int maxPhotos: 10

    property string parentCode: ""
    property string tname: ""
    readonly property bool cameraAvailable: QtMultimedia.availableCameras.length > 0

    // Position: 0 and accuracies of 1000 until a valid fix arrives.
    property double latitude: 0
    property double longitude: 0
    property double hAccuracy: 1000
    property double vAccuracy: 1000
    property double altitude: 0
    property double azimuth: 0
    property var accel: [0, 0, 0]
    property var magnet: [0, 0, 0]
    property int orientation: 0
    property double angleCalc: 0
    // Why the last still was not kept; empty otherwise.
    property string failureText: ""

    title: "Foto: " + parentCode

    function loadDataId(param) {
        if (param) {
            parentCode = param.parentCode !== undefined ? param.parentCode : "";
            tname = param.tname !== undefined ? param.tname : "";
        }
    }

    function updateAngle() {
        var angle = Attach.angleCalc(accel, magnet, orientation, azimuth);
        if (!isNaN(angle))
            angleCalc = angle;
    }

    // Called with the path of the saved still.
    function photoSaved(path) {
        var code = ediDb.saveAttachment(tname, parentCode, 0, path, "", latitude, longitude, hAccuracy,
                                        altitude, vAccuracy, accel[0], accel[1], accel[2], azimuth,
                                        0, "", "", "", magnet[0], magnet[1], magnet[2], angleCalc);
        if (code === "") {
            photoFailed("il database di lavoro non può essere scritto");
            return code;
        }
        failureText = "";
        mainWindow.photoDialogNum = mainWindow.photoDialogNum + 1;
        mainWindow.pushStackViewId("vrelt/AttachViewPhoto.qml",
                                   { tname: tname, code: code, file: Attach.fileUrl(path) });
        return code;
    }

    // The still could not be saved or stored: the page says so and the camera stays ready.
    function photoFailed(why) {
        failureText = "Foto non salvata: " + why;
        if (cameraLoader.item)
            cameraLoader.item.camera.start();
    }

    StackView.onActivated: {
        if (mainWindow.photoDialogNum >= maxPhotos) {
            mainWindow.popStackView();
            return;
        }
        if (cameraLoader.item)
            cameraLoader.item.camera.start();
    }

    PositionSource {
        id: positionSource
        updateInterval: 500
        active: page.cameraAvailable
        onPositionChanged: {
            var p = position;
            var valid = p.latitudeValid && p.longitudeValid;
            if (valid) {
                page.latitude = p.coordinate.latitude;
                page.longitude = p.coordinate.longitude;
            }
            if (p.horizontalAccuracyValid)
                page.hAccuracy = p.horizontalAccuracy;
            if (p.verticalAccuracyValid)
                page.vAccuracy = p.verticalAccuracy;
            if (p.altitudeValid)
                page.altitude = p.coordinate.altitude;
            if (!cameraLoader.item)
                return;
            var meta = cameraLoader.item.camera.metaData;
            meta.gpsTimestamp = p.timestamp;
            if (valid) {
                meta.gpsProcessingMethod = "GPS";
                meta.gpsLatitude = p.coordinate.latitude;
                meta.gpsLongitude = p.coordinate.longitude;
            }
            if (p.altitudeValid)
                meta.gpsAltitude = p.coordinate.altitude;
        }
    }

    Compass {
        active: page.cameraAvailable
        dataRate: 1
        onReadingChanged: page.azimuth = reading.azimuth
    }

    Accelerometer {
        active: page.cameraAvailable
        onReadingChanged: page.accel = [reading.x, reading.y, reading.z]
    }

    Magnetometer {
        active: page.cameraAvailable
        onReadingChanged: {
            page.magnet = [reading.x, reading.y, reading.z];
            page.updateAngle();
        }
    }

    OrientationSensor {
        active: page.cameraAvailable
        onReadingChanged: page.orientation = reading.orientation
    }

    Label {
        objectName: "noCameraLabel"
        anchors.centerIn: parent
        visible: !page.cameraAvailable
        font.pixelSize: 18
        text: "Fotocamera non disponibile"
    }

    Label {
        objectName: "failureText"
        anchors.top: parent.top
        anchors.horizontalCenter: parent.horizontalCenter
        z: 1
        visible: page.failureText !== ""
        width: parent.width - 40
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignHCenter
        font.pixelSize: 16
        text: page.failureText
    }

    Loader {
        id: cameraLoader
        anchors.fill: parent
        active: page.cameraAvailable
        sourceComponent: cameraView
    }

    Component {
        id: cameraView

        Item {
            property alias camera: camera

            Camera {
                id: camera
                captureMode: Camera.CaptureStillImage
                focus.focusMode: Camera.FocusContinuous
                focus.focusPointMode: Camera.FocusPointCenter
                flash.onFlashReady: refreshFlash()
                imageCapture.onImageSaved: {
                    camera.stop();
                    page.photoSaved(path);
                }
                imageCapture.onCaptureFailed: page.photoFailed(message)
                Component.onCompleted: refreshFlash()

                property string flashText: "No"

                function flashModeName(mode) {
                    return mode === Camera.FlashAuto ? "Auto" : mode === Camera.FlashOn ? "On" : "Off";
                }

                function refreshFlash() {
                    var modes = flash.supportedModes;
                    flashButton.visible = modes.length > 1;
                    if (modes.length > 1)
                        flash.mode = modes.indexOf(Camera.FlashAuto) >= 0 ? Camera.FlashAuto : Camera.FlashOff;
                    if (modes.indexOf(Camera.FlashOn) >= 0)
                        imageProcessing.whiteBalanceMode = CameraImageProcessing.WhiteBalanceFlash;
                    flashText = flashModeName(flash.mode) + " (" + (flash.ready ? "Pronto" : "In carica") + ")";
                }

                function nextFlashMode() {
                    var modes = flash.supportedModes;
                    if (flash.mode === Camera.FlashAuto)
                        flash.mode = Camera.FlashOn;
                    else if (flash.mode === Camera.FlashOn)
                        flash.mode = Camera.FlashOff;
                    else
                        flash.mode = modes.indexOf(Camera.FlashAuto) >= 0 ? Camera.FlashAuto : Camera.FlashOn;
                    flashText = flashModeName(flash.mode) + " (" + (flash.ready ? "Pronto" : "In carica") + ")";
                }

                function switchCamera() {
                    var cameras = QtMultimedia.availableCameras;
                    for (var i = 0; i < cameras.length; i++) {
                        if (cameras[i].displayName !== camera.displayName) {
                            camera.deviceId = cameras[i].deviceId;
                            return;
                        }
                    }
                }
            }

            VideoOutput {
                anchors.fill: parent
                source: camera
                fillMode: VideoOutput.PreserveAspectFit
                autoOrientation: true
            }

            Label {
                anchors.top: parent.top
                anchors.left: parent.left
                anchors.margins: 10
                color: "white"
                text: "Flash: " + camera.flashText
            }

            Row {
                anchors.bottom: parent.bottom
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.bottomMargin: 16
                spacing: 20
                CompRoundButton {
                    icon: FaVariables.fa_camera
                    onPressed: camera.imageCapture.capture()
                }
                CompRoundButton {
                    icon: FaVariables.fa_sync_alt
                    visible: QtMultimedia.availableCameras.length > 1
                    onPressed: camera.switchCamera()
                }
                CompRoundButton {
                    id: flashButton
                    icon: FaVariables.fa_bolt
                    onPressed: camera.nextFlashMode()
                }
            }
        }
    }
}
