#include "testserver.h"

#include <algorithm>

namespace kvtest {

namespace {

constexpr size_t kChunk = 16 * 1024;
constexpr size_t kMaxBig = 256u * 1024u * 1024u;

} // namespace

void addHttpRoutes(TestServer& server)
{
    server.route("GET", "/hello", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("hello\n", "text/plain");
    });

    // A page where an image or JSON was expected.
    server.route("GET", "/page.html", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<html><body><p>Not a tile</p></body></html>", "text/html");
    });

    // Answers with the body it was given, in the content type it was given.
    auto echo = [](const httplib::Request& req, httplib::Response& res) {
        std::string type = req.get_header_value("Content-Type");
        if (type.empty())
            type = "application/octet-stream";
        res.set_content(req.body, type);
    };
    for (const char* m : {"GET", "POST", "PUT", "DELETE"})
        server.route(m, "/echo", echo);

    // A body of "size" bytes with Content-Length, sent in pieces so that progress is seen;
    // with "chunked" the length is not said beforehand.
    server.route("GET", "/big", [](const httplib::Request& req, httplib::Response& res) {
        size_t size = 1024 * 1024;
        if (req.has_param("size")) {
            try {
                size = std::min<size_t>(std::stoull(req.get_param_value("size")), kMaxBig);
            } catch (...) {
                res.status = 400;
                return;
            }
        }
        auto piece = [](size_t offset, size_t length) {
            std::string out(std::min(length, kChunk), 'k');
            for (size_t i = 0; i < out.size(); ++i)
                out[i] = char('a' + (offset + i) % 26);
            return out;
        };
        if (req.has_param("chunked")) {
            res.set_chunked_content_provider("application/octet-stream",
                                             [size, piece](size_t offset, httplib::DataSink& sink) {
                                                 if (offset >= size) {
                                                     sink.done();
                                                     return true;
                                                 }
                                                 const std::string p = piece(offset, size - offset);
                                                 sink.write(p.data(), p.size());
                                                 return true;
                                             });
            return;
        }
        res.set_content_provider(size, "application/octet-stream",
                                 [piece](size_t offset, size_t length, httplib::DataSink& sink) {
                                     const std::string p = piece(offset, length);
                                     sink.write(p.data(), p.size());
                                     return true;
                                 });
    });

    server.route("GET", R"(/status/(\d{3}))", [](const httplib::Request& req, httplib::Response& res) {
        res.status = std::stoi(req.matches[1].str());
        res.set_content("status " + req.matches[1].str() + "\n", "text/plain");
    });

    // Redirect of the given kind to "to" (default /hello).
    auto redirect = [](const httplib::Request& req, httplib::Response& res) {
        const int status = std::stoi(req.matches[1].str());
        const std::string to = req.has_param("to") ? req.get_param_value("to") : "/hello";
        res.status = status;
        if (!to.empty()) // an empty "to" gives a redirect status without a Location
            res.set_header("Location", to);
        res.set_content("moved\n", "text/plain");
    };
    server.route("GET", R"(/redirect/(3\d\d))", redirect);
    server.route("POST", R"(/redirect/(3\d\d))", redirect);

    server.route("GET", "/notmodified", [](const httplib::Request&, httplib::Response& res) {
        res.status = 304;
    });

    // Protected as soon as credentials are set (the default protected prefix is /auth/).
    auto secret = [](const httplib::Request&, httplib::Response& res) {
        res.set_content("authorised\n", "text/plain");
    };
    server.route("GET", "/auth/.*", secret);
    server.route("POST", "/auth/.*", secret);
}

} // namespace kvtest
