.pragma library
// Viewing direction of the camera in degrees, in (0, 360], from the accelerometer vector a
// and the magnetometer vector m ([x, y, z] in device axes) and the orientation reported by
// the orientation sensor (its codes: 1 top up, 2 top down, 3 left up, 4 right up, 5 face
// up, 6 face down). Face up or down the compass azimuth is used. NaN when the vectors give
// no direction (zero or parallel), so that a caller keeps its last value.

var faceUp = 5;
var faceDown = 6;
var leftUp = 3;
var rightUp = 4;

function cross(u, v) {
    return [u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]];
}

function dot(u, v) {
    return u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
}

function normalized(u) {
    var length = Math.sqrt(dot(u, u));
    if (!(length > 0))
        return null;
    return [u[0] / length, u[1] / length, u[2] / length];
}

function angleCalc(a, m, orientation, azimuth) {
    if (orientation === faceUp || orientation === faceDown)
        return azimuth < 0 ? azimuth + 360 : azimuth;
    var east = normalized(cross(m, a));
    var north = east ? normalized(cross(a, east)) : null;
    if (!east || !north)
        return NaN;
    var heading = orientation === leftUp ? [1, 0, -1] : orientation === rightUp ? [-1, 0, -1] : [0, 1, -1];
    var h = normalized(heading);
    var degrees = Math.atan2(dot(h, east), dot(h, north)) * 180 / Math.PI;
    return degrees <= 0 ? degrees + 360 : degrees;
}

// The address of a local file for images and players.
function fileUrl(path) {
    if (path === "")
        return "";
    return path.charAt(0) === "/" ? "file://" + path : "file:///" + path;
}

// The address a page shows a photo by, from its "file:" address: the program's provider
// decodes it only when its size is one a photo can have.
function photoUrl(url) {
    if (url === "")
        return "";
    return "image://photo/" + encodeURIComponent(url.toString());
}
