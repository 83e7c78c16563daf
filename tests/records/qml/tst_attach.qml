import QtQuick 2.15
import QtTest 1.15
import QtMultimedia 5.15
import "qrc:/vrelt/AttachAngle.js" as Attach

Item {
    id: root
    width: 800
    height: 700

    Component { id: sceneComponent; AttachScene {} }

    TestCase {
        name: "AngleCalc"

        // Gravity as the accelerometer reads it (up is positive) and the field of a
        // northern place (north and down) in device axes; z points out of the screen.
        function test_angle_data() {
            var g = 9.8, n = 20, d = 40;
            return [
                { tag: "top up facing north", a: [0, g, 0], m: [0, -d, -n], o: 1, az: 0, deg: 360 },
                { tag: "top up facing east", a: [0, g, 0], m: [-n, -d, 0], o: 1, az: 0, deg: 90 },
                { tag: "top up facing south", a: [0, g, 0], m: [0, -d, n], o: 1, az: 0, deg: 180 },
                { tag: "top up facing west", a: [0, g, 0], m: [n, -d, 0], o: 1, az: 0, deg: 270 },
                { tag: "before any orientation", a: [0, g, 0], m: [-n, -d, 0], o: 0, az: 0, deg: 90 },
                { tag: "left side up facing north", a: [-g, 0, 0], m: [d, 0, -n], o: 3, az: 0, deg: 360 },
                { tag: "right side up facing east", a: [g, 0, 0], m: [-d, n, 0], o: 4, az: 0, deg: 90 },
                { tag: "face up takes the azimuth", a: [0, 0, g], m: [0, n, -d], o: 5, az: 37.5, deg: 37.5 },
                { tag: "face down, negative azimuth", a: [0, 0, -g], m: [0, n, d], o: 6, az: -20, deg: 340 }
            ];
        }

        function test_angle(data) {
            fuzzyCompare(Attach.angleCalc(data.a, data.m, data.o, data.az), data.deg, 1e-9);
        }

        function test_noDirectionWithoutVectors() {
            verify(isNaN(Attach.angleCalc([0, 0, 0], [1, 2, 3], 1, 10)));
            verify(isNaN(Attach.angleCalc([0, 9.8, 0], [0, 5, 0], 1, 10)));
        }
    }

    TestCase {
        name: "AttachPages"
        when: windowShown

        property var scene: null

        function init() {
            testSupport.reset(0);
            scene = createTemporaryObject(sceneComponent, root);
        }

        // A refusing trigger a test made goes even when the test fails.
        function cleanup() {
            testSupport.dump("drop trigger if exists refuse");
        }

        function savePhoto(parent, kind, path) {
            return ediDb.saveAttachment("node_photos", parent, kind, path, "", 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                        0, "", "", "", 0, 0, 0, 0);
        }

        function addPhotos(count, kind) {
            for (var i = 0; i < count; i++)
                verify(savePhoto("N1", kind, testSupport.makeFile("f" + kind + "_" + i + ".jpg")) !== "");
        }

        function openForm() {
            var page = scene.pushStackViewId("vrelt/AttachForm.qml",
                                             { title: "Nodo", parentCode: "N1", tname: "node_photos", idSelected: 1 });
            verify(page);
            page.dialogsEnabled = false;
            return page;
        }

        function gridTiles(page) {
            var grid = findChild(page, "attachGrid");
            grid.forceLayout();
            return grid;
        }

        function test_listFiltersByKind() {
            addPhotos(2, 0);
            verify(savePhoto("N1", 1, testSupport.makeFile("a.wav")) !== "");
            verify(savePhoto("N1", 2, testSupport.makeFile("p.jpg")) !== "");
            verify(savePhoto("N2", 0, testSupport.makeFile("other.jpg")) !== "");
            var page = openForm();
            compare(page.title, "Nodo: N1");
            compare(page.shown.length, 4);
            compare(gridTiles(page).count, 5); // and "Aggiungi"
            page.setFilter(1);
            compare(page.shown.length, 1);
            compare(page.describe(page.shown[0]), "Audio");
            page.setFilter(2);
            compare(page.describe(page.shown[0]), "Foto 360");
            var photo = page.attachments[0];
            verify(ediDb.updatePhotoGrNotes(photo.code, "node_photos", "{}"));
            page.reload();
            page.setFilter(0);
            compare(page.describe(page.shown[0]), "Foto (note)");
        }

        function test_tenListedRefuseGalleryAndCameraButNotAudio() {
            addPhotos(10, 0);
            var page = openForm();
            verify(page.openAddMenu());
            verify(!page.chooseEntry("gallery"));
            compare(scene.message.title, "Troppe foto");
            compare(scene.message.text, "Non puoi fare più di 10 foto");
            verify(!page.chooserWaiting);
            verify(page.openAddMenu());
            verify(!page.chooseEntry("camera"));
            verify(page.openAddMenu());
            verify(!page.chooseEntry("pano"));
            verify(page.openAddMenu());
            verify(page.chooseEntry("audio"));
            var audio = scene.stack.currentItem;
            compare(audio.title, "Audio: N1");
            compare(audio.code, "T1_A1");
        }

        function test_nineListedTakeFiveChosenAtOnce() {
            addPhotos(9, 0);
            var page = openForm();
            verify(page.openAddMenu());
            verify(page.chooseEntry("gallery"));
            verify(!page.chooseEntry("gallery")); // one action per opening
            var urls = [];
            for (var i = 0; i < 5; i++)
                urls.push("file://" + testSupport.makeFile("chosen" + i + ".jpg"));
            page.filesChosen(urls, "file://" + testSupport.folder());
            compare(page.shown.length, 14);
            compare(ediDb.getMetadata("photo_folder"), "file://" + testSupport.folder());
            compare(testSupport.dump("select count(*) from node_photos where photo_path like '%chosen%' "
                                     + "and photo_path not like 'file:%'"), "5");
        }

        function test_limitCountsOnlyWhatTheFilterShows() {
            addPhotos(10, 0);
            var page = openForm();
            page.setFilter(1);
            verify(page.openAddMenu());
            verify(page.chooseEntry("gallery"));
            verify(page.chooserWaiting);
        }

        function test_cameraEntryOpensTheCameraPage() {
            addPhotos(3, 0);
            var page = openForm();
            verify(page.openAddMenu());
            verify(page.chooseEntry("camera"));
            compare(scene.photoDialogNum, 3);
            var camera = scene.stack.currentItem;
            compare(camera.title, "Foto: N1");
            if (QtMultimedia.availableCameras.length === 0)
                verify(findChild(camera, "noCameraLabel").visible);
            compare(findChild(camera, "noCameraLabel").text, "Fotocamera non disponibile");

            // A still saved before any valid position: latitude and longitude 0, accuracies 1000.
            var code = camera.photoSaved(testSupport.makeFile("shot.jpg"));
            compare(code, "T1_P4");
            compare(scene.photoDialogNum, 4);
            compare(testSupport.dump("select geom, h_accuracy, v_accuracy from node_photos where code='T1_P4'"),
                    "{\"type\":\"Point\",\"coordinates\":[0.000000,0.000000]}|1000|1000");
            compare(scene.stack.currentItem.title, "Foto: T1_P4");
        }

        // A still or a recording the work database refuses makes no record; the page says so.
        function test_refusedSaveIsShownAndStoresNothing() {
            testSupport.dump("create temp trigger refuse before insert on node_photos "
                             + "begin select raise(abort, 'disk full'); end");
            var camera = scene.pushStackViewId("vrelt/AttachNewPhoto.qml", { parentCode: "N1", tname: "node_photos" });
            verify(!findChild(camera, "failureText").visible);
            compare(camera.photoSaved(testSupport.makeFile("refused.jpg")), "");
            compare(scene.stack.currentItem, camera);
            compare(scene.photoDialogNum, 0);
            verify(findChild(camera, "failureText").visible);
            compare(findChild(camera, "failureText").text,
                    "Foto non salvata: il database di lavoro non può essere scritto");

            var audio = scene.pushStackViewId("vrelt/AttachNewAudio.qml", { code: "T1_A1", parentCode: "N1",
                                                                              tname: "node_photos" });
            verify(audio.startRecording());
            compare(audio.stopRecording(), "");
            compare(scene.stack.currentItem, audio);
            compare(findChild(audio, "failureText").text,
                    "Registrazione non salvata: il database di lavoro non può essere scritto");
            compare(testSupport.dump("select count(*) from node_photos"), "0");
        }

        function test_withoutPrivilegeNoMenu() {
            scene.userPriv = 0;
            var page = openForm();
            verify(!page.openAddMenu());
            compare(scene.message.text, "Non hai i diritti per questa operazione");
            verify(!page.chooseEntry("audio"));
        }

        function test_readOnlyHidesAddAndDelete() {
            addPhotos(2, 0);
            testSupport.reset(1);
            addPhotos(2, 0);
            var page = openForm();
            var grid = gridTiles(page);
            compare(grid.count, 2);
            verify(findChild(grid, "addTile") === null);
            var tile = findChild(grid, "tile_" + page.shown[0].code);
            verify(tile);
            verify(!findChild(tile, "deleteButton").visible);

            testSupport.reset(0);
            addPhotos(1, 0);
            page.reload();
            grid = gridTiles(page);
            compare(grid.count, 2);
            tryVerify(function() { return findChild(grid, "addTile") !== null; });
            verify(findChild(findChild(grid, "tile_" + page.shown[0].code), "deleteButton").visible);
        }

        function test_deleteAsksThenDeletes() {
            addPhotos(2, 0);
            var page = openForm();
            var code = page.shown[0].code;
            page.askDelete(code);
            var dlg = findChild(page, "deleteDlg");
            compare(dlg.title, "Cancella foto");
            compare(dlg.text, "Cancello?");
            dlg.exitWithYes();
            compare(page.shown.length, 1);
            verify(page.shown[0].code !== code);
            compare(testSupport.dump("select count(*) from node_photos"), "1");
        }

        function test_missingFileIsFetchedAfterHalfASecond() {
            verify(savePhoto("N1", 0, "") !== "");
            var page = openForm();
            compare(page.shown[0].photo_path, "");
            var grid = gridTiles(page);
            var tile = findChild(grid, "tile_" + page.shown[0].code);
            compare(findChild(tile, "tileIcon").text, FaVariables.fa_cloud_download_alt);
            var before = ediServices.downloadCount;
            mouseClick(tile);
            compare(ediServices.downloadCount, before); // not before the timer
            verify(findChild(page, "downloadTimer").running);
            tryCompare(ediServices, "downloadCount", before + 1, 10000);
            verify(page.shown[0].photo_path !== "");
            compare(scene.stack.currentItem, page);
        }

        function test_photosAndPanoramicPhotosOpenInTheViewer() {
            var file = testSupport.makeFile("view.jpg");
            verify(savePhoto("N1", 2, file) !== "");
            var page = openForm();
            page.tileTapped(page.shown[0]);
            var viewer = scene.stack.currentItem;
            compare(viewer.title, "Foto: " + page.shown[0].code);
            compare(viewer.file, "file://" + file);
            compare(viewer.tname, "node_photos");
            verify(findChild(viewer, "notesButton").visible);
            mouseClick(findChild(viewer, "notesButton"));
            var notes = scene.stack.currentItem;
            compare(notes.objectName, "attachPhotoNotes");
            compare(notes.code, page.shown[0].code);
            compare(notes.tname, "node_photos");
            compare(notes.file, "file://" + file);
            verify(notes.photoLoaded);
        }

        // Photos are decoded only within the bound: in the gallery's tile and in the viewer,
        // a picture claiming 16000 x 16000 pixels is refused, and a space in the path is kept.
        function test_photoShownOnlyWithinTheBound_data() {
            return [{ tag: "photo", name: "a photo.jpg", status: Image.Ready },
                    { tag: "bomb", name: "a_bomb.png", status: Image.Error }];
        }

        function test_photoShownOnlyWithinTheBound(data) {
            verify(savePhoto("N1", 0, testSupport.makeFile(data.name)) !== "");
            var page = openForm();
            var grid = gridTiles(page);
            var tile = findChild(grid, "tilePhoto");
            verify(tile);
            tryCompare(tile, "status", data.status);
            page.tileTapped(page.shown[0]);
            var photo = findChild(scene.stack.currentItem, "photo");
            verify(photo);
            tryCompare(photo, "status", data.status);
        }

        function test_audioPageWithoutInput() {
            testSupport.setAudioInput(false);
            var page = scene.pushStackViewId("vrelt/AttachNewAudio.qml", { code: "T1_A1", parentCode: "N1",
                                                                             tname: "node_photos" });
            verify(findChild(page, "unavailableText").visible);
            compare(findChild(page, "unavailableText").text,
                    "Registrazione audio non disponibile su questo dispositivo");
            verify(!findChild(page, "recordButton").enabled);
            verify(!page.startRecording());
            verify(!findChild(page, "stopButton").enabled);
        }

        // A recording the recorder could not write (a full disk) is not stored; the page says why.
        function test_audioPageKeepsNoFailedRecording() {
            testSupport.setRecordingFailure("No space left on device");
            var page = scene.pushStackViewId("vrelt/AttachNewAudio.qml", { code: "T1_A1", parentCode: "N1",
                                                                             tname: "node_photos" });
            verify(!findChild(page, "failureText").visible);
            verify(page.startRecording());
            compare(page.stopRecording(), "");
            compare(scene.stack.currentItem, page);
            verify(findChild(page, "failureText").visible);
            compare(findChild(page, "failureText").text, "Registrazione non salvata: No space left on device");
            compare(testSupport.dump("select count(*) from node_photos"), "0");
            verify(findChild(page, "recordButton").enabled);
        }

        function test_audioPageRecordsPausesAndStores() {
            var form = openForm();
            var page = scene.pushStackViewId("vrelt/AttachNewAudio.qml", { code: "T1_A1", parentCode: "N1",
                                                                             tname: "node_photos" });
            verify(!findChild(page, "unavailableText").visible);
            compare(findChild(page, "durationText").text, "0s");
            // Seconds with two decimals and a point, as in "3.25 sec.".
            compare(page.durationText(1500), "1.50 sec.");
            compare(page.durationText(3254), "3.25 sec.");
            verify(findChild(page, "recordButton").enabled);
            verify(!findChild(page, "pauseButton").enabled);
            verify(page.startRecording());
            verify(!findChild(page, "recordButton").enabled);
            verify(findChild(page, "pauseButton").enabled);
            verify(page.togglePause());
            verify(page.togglePause());
            var expected = testSupport.downloads() + "/kelvra/12/n_T1_A1.wav";
            compare(page.stopRecording(), expected);
            compare(scene.stack.currentItem, form);
            compare(testSupport.dump("select code, attach_type, photo_path, f_ext from node_photos"),
                    "T1_A1|1|" + expected + "|wav");
            compare(form.shown.length, 1);
        }
    }
}
