#include "referenceserver.h"

#include "contentcoding.h"
#include "dashboard.h"
#include "headdeadline.h"
#include "ratelimit.h"
#include "releaselayout.h"
#include "releaseversion.h"
#include "repeatedkeys.h"
#include "store.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <vector>

namespace fs = std::filesystem;

namespace {

const size_t streamPiece = 256 * 1024; // bytes read from disk at a time

// Body bytes written for the request this worker thread answers, for the log.
thread_local size_t bodyBytesSent = 0;

// The file a release-relative path names, or an empty path when it would
// leave the release. Backslashes count as separators, as the updater writes them.
fs::path insideRelease(const fs::path &release, std::string relative)
{
    std::replace(relative.begin(), relative.end(), '\\', '/');
    fs::path joined = release;
    size_t start = 0;
    while (start <= relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string::npos)
            end = relative.size();
        const std::string part = relative.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == ".." || part.find(':') != std::string::npos)
            return fs::path();
        joined /= part;
    }
    // Links inside the release must not lead out of it either.
    std::error_code error;
    const fs::path real = fs::weakly_canonical(joined, error);
    const fs::path root = fs::weakly_canonical(release, error);
    if (error)
        return fs::path();
    const auto mismatch = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
    if (mismatch.first != root.end() || real == root)
        return fs::path();
    return real;
}

// Streams a file as the answer; false, and nothing set, when it is not a
// readable regular file.
bool sendFile(httplib::Response &response, const fs::path &file, const char *contentType)
{
    std::error_code error;
    const auto size = fs::file_size(file, error);
    if (error || !fs::is_regular_file(file))
        return false;
    auto stream = std::make_shared<std::ifstream>(file, std::ios::binary);
    if (!*stream)
        return false;
    response.set_content_provider(size_t(size), contentType,
                                  [stream](size_t offset, size_t length, httplib::DataSink &sink) {
                                      std::vector<char> buffer(std::min(length, streamPiece));
                                      stream->seekg(std::streamoff(offset));
                                      stream->read(buffer.data(), std::streamsize(buffer.size()));
                                      const std::streamsize got = stream->gcount();
                                      if (got <= 0 || !sink.write(buffer.data(), size_t(got)))
                                          return false;
                                      bodyBytesSent += size_t(got);
                                      return true;
                                  });
    return true;
}

void sendFileOr404(httplib::Response &response, const fs::path &file, const char *contentType)
{
    if (!sendFile(response, file, contentType))
        response.status = 404;
}

// The publisher's copy of a release file in a coding (RELEASE/files/X is
// copied to RELEASE/gzip/X and RELEASE/zstd/X), or an empty path when the
// file has none.
fs::path copyOf(const fs::path &release, const fs::path &file, const char *folder)
{
    std::error_code error;
    const fs::path files = fs::weakly_canonical(release / ReleaseLayout::filesFolder, error);
    if (error)
        return fs::path();
    const fs::path relative = file.lexically_relative(files);
    if (relative.empty() || *relative.begin() == "..")
        return fs::path();
    return insideRelease(release, std::string(folder) + "/" + relative.generic_string());
}

// A JSON text without the blanks and line breaks between its tokens, members
// in the order they came: one line of the reports file. Whitespace can only
// stand inside strings, where it stays, or between tokens.
QByteArray compactJson(const QByteArray &text)
{
    QByteArray out;
    out.reserve(text.size());
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            continue;
        } else if (c == '"') {
            inString = true;
        }
        out.append(c);
    }
    return out;
}

// Who posted: the peer, or, when the peer is a proxy on this machine (the
// nginx site), the address it says it got the request from: the last in
// X-Forwarded-For, which nginx adds; any before it the client may have made up.
// An IPv6 client holds a whole /64 as a rule: it counts as one.
std::string networkOf(const std::string &address)
{
    const QHostAddress host(QString::fromStdString(address));
    bool isIPv4 = false;
    const quint32 ipv4 = host.toIPv4Address(&isIPv4); // an IPv4-mapped one too
    if (isIPv4)
        return QHostAddress(ipv4).toString().toStdString();
    if (host.protocol() != QAbstractSocket::IPv6Protocol)
        return address;
    Q_IPV6ADDR bytes = host.toIPv6Address();
    std::fill(std::begin(bytes.c) + 8, std::end(bytes.c), 0);
    return QHostAddress(bytes).toString().toStdString() + "/64";
}

std::string clientOf(const httplib::Request &request)
{
    const std::string &peer = request.remote_addr;
    const std::string forwarded = request.get_header_value("X-Forwarded-For");
    if (!QHostAddress(QString::fromStdString(peer)).isLoopback() || forwarded.empty())
        return networkOf(peer);
    const size_t comma = forwarded.rfind(',');
    std::string last = comma == std::string::npos ? forwarded : forwarded.substr(comma + 1);
    last.erase(0, last.find_first_not_of(" \t"));
    last.erase(last.find_last_not_of(" \t") + 1);
    return networkOf(last.empty() ? peer : last);
}

} // namespace

ReferenceServer::ReferenceServer(const QString &releases, const QString &reasonsFile, Store *store,
                                 const QString &tlsCertificate, const QString &tlsKey)
    : m_server(tlsCertificate.isEmpty() ? new httplib::Server
                                        : new httplib::SSLServer(QFile::encodeName(tlsCertificate).constData(),
                                                                 QFile::encodeName(tlsKey).constData())),
      m_releases(releases.toStdString()),
      m_reasonsFile(reasonsFile),
      m_store(store),
      m_rateLimit(std::make_unique<RateLimit>(defaultPostsPerMinute)),
      m_outcomeRateLimit(std::make_unique<RateLimit>(defaultPostsPerMinute)),
      m_loginRateLimit(std::make_unique<RateLimit>(wrongPasswordsPerMinute)),
      m_reasons("{\"rows\":[]}")
{
    // A report is a few hundred bytes; a larger body is refused with 413
    // before it is read, so no client can make the server hold one.
    m_server->set_payload_max_length(defaultMaxBodyBytes);
    setUpConnections();
    setUpRoutes();
}

ReferenceServer::~ReferenceServer() = default;

bool ReferenceServer::isValid() const
{
    return m_server->is_valid();
}

bool ReferenceServer::loadReasons(QString *error)
{
    if (m_reasonsFile.isEmpty())
        return true;
    QFile file(m_reasonsFile);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(m_reasonsFile, file.errorString());
        return false;
    }
    const QByteArray text = file.readAll();
    if (hasRepeatedKeys(text)) {
        *error = QStringLiteral("%1 gives a key twice in one object").arg(m_reasonsFile);
        return false;
    }
    QJsonParseError parse;
    const QJsonDocument document = QJsonDocument::fromJson(text, &parse);
    if (!document.isObject()) {
        *error = QStringLiteral("%1 is not a JSON object: %2").arg(m_reasonsFile, parse.errorString());
        return false;
    }
    m_reasons = text.toStdString();
    // Their names, for the dashboard.
    for (const QJsonValue &row : document.object().value(QStringLiteral("rows")).toArray()) {
        const QJsonObject reason = row.toObject();
        m_reasonNames.insert(reason.value(QStringLiteral("id")).toInt(),
                             reason.value(QStringLiteral("reason")).toString());
    }
    return true;
}

void ReferenceServer::setUpConnections()
{
    // A slow or idle client holds one worker; many must not hold them all.
    m_server->new_task_queue = [] { return new httplib::ThreadPool(workers); };
    m_server->set_pre_routing_handler([this](const httplib::Request &request, httplib::Response &response) {
        if (m_headDeadline)
            m_headDeadline->headRead(request.remote_addr, request.remote_port);
        bodyBytesSent = 0;
        // A body is taken only as it is, with its length said: cpp-httplib
        // would inflate a compressed one past the cap on its bytes, and it
        // caps a chunked one's bytes nowhere. Refused before it is read.
        if (request.has_header("Content-Encoding")) {
            response.status = 415;
            return httplib::Server::HandlerResponse::Handled;
        }
        if (request.has_header("Transfer-Encoding")) {
            response.status = 411;
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // Small header and body writes must not wait for the client's acknowledgement.
    m_server->set_tcp_nodelay(true);
    // cpp-httplib's default also sets SO_REUSEPORT, with which a second
    // server on a port in use shares its requests instead of failing.
    m_server->set_socket_options([](socket_t socket) {
        int yes = 1;
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char *>(&yes), sizeof yes);
    });
    // An update asks for its files one after another on one connection; a
    // new connection every five (the library's default) costs a round trip
    // each time. An idle connection still goes after the keep-alive time.
    m_server->set_keep_alive_max_count(1000);
    m_server->set_logger([this](const httplib::Request &request, const httplib::Response &response) {
        if (m_headDeadline)
            m_headDeadline->answered(request.remote_addr, request.remote_port);
        // Method, target, status, the body bytes sent, and the coding when they were a compressed copy.
        const size_t bytes = bodyBytesSent + response.body.size();
        bodyBytesSent = 0;
        const std::string coding = response.get_header_value("Content-Encoding");
        // Requests are answered on several threads: each line goes out whole.
        const std::string line = request.method + ' ' + request.target + ' ' + std::to_string(response.status) + ' '
                + std::to_string(bytes) + (coding.empty() ? "" : ' ' + coding) + '\n';
        std::lock_guard<std::mutex> lock(m_logMutex);
        std::cout << line << std::flush;
    });
}

void ReferenceServer::setUpRoutes()
{
    using Request = httplib::Request;
    using Response = httplib::Response;
    m_server->Get(std::string("/") + ReleaseLayout::manifestPage,
                  [this](const Request &request, Response &response) { serveManifest(request, response); });
    m_server->Get(std::string("/") + ReleaseLayout::filePage,
                  [this](const Request &request, Response &response) { serveFile(request, response); });
    m_server->Get("/cms/uninstallReason/getPresent",
                  [this](const Request &, Response &response) { response.set_content(m_reasons, "application/json"); });
    m_server->Post("/cms/uninstallReason/getUserUninstallReason",
                   [this](const Request &request, Response &response) { storeReport(request, response); });
    m_server->Post(std::string("/") + ReleaseLayout::reportPage,
                   [this](const Request &request, Response &response) { storeOutcome(request, response); });
    m_server->Get(R"(/dashboard(/[a-z]+\.csv)?)",
                  [this](const Request &request, Response &response) { serveDashboard(request, response); });
}

void ReferenceServer::serveManifest(const httplib::Request &request, httplib::Response &response)
{
    const std::string version = request.get_param_value("version");
    if (!isReleaseVersion(QString::fromStdString(version))) {
        response.status = 400;
        return;
    }
    if (isWithdrawn(version)) {
        response.status = 410;
        return;
    }
    sendFileOr404(response, fs::path(m_releases) / version / ReleaseLayout::manifestName, "text/xml");
}

// A withdrawn version is gone for good, manifest and files: its number is
// never published again.
bool ReferenceServer::isWithdrawn(const std::string &version) const
{
    std::error_code error;
    return fs::exists(fs::path(m_releases) / version / ReleaseLayout::withdrawnName, error);
}

void ReferenceServer::serveFile(const httplib::Request &request, httplib::Response &response)
{
    const std::string version = request.get_param_value("version");
    if (!isReleaseVersion(QString::fromStdString(version)) || !request.has_param("path")) {
        response.status = 400;
        return;
    }
    const fs::path release = fs::path(m_releases) / version;
    if (!fs::is_directory(release)) {
        response.status = 404;
        return;
    }
    if (isWithdrawn(version)) {
        response.status = 410;
        return;
    }
    const fs::path file = insideRelease(release, request.get_param_value("path"));
    if (file.empty()) {
        response.status = 403;
        return;
    }
    // Caches in front must keep the two forms of a file apart.
    response.set_header("Vary", "Accept-Encoding");
    // The smallest copy that the client takes: zstd's, then gzip's.
    const std::string acceptEncoding = request.get_header_value("Accept-Encoding");
    for (const char *folder : {ReleaseLayout::zstdFolder, ReleaseLayout::gzipFolder}) {
        if (!acceptsCoding(acceptEncoding, folder))
            continue;
        const fs::path copy = copyOf(release, file, folder);
        if (!copy.empty() && sendFile(response, copy, "application/octet-stream")) {
            response.set_header("Content-Encoding", folder);
            return;
        }
    }
    sendFileOr404(response, file, "application/octet-stream");
}

void ReferenceServer::setMaxBodyBytes(size_t bytes)
{
    m_maxBodyBytes = bytes;
    m_server->set_payload_max_length(bytes);
}

void ReferenceServer::setPostsPerMinute(int posts)
{
    m_rateLimit = std::make_unique<RateLimit>(posts);
    m_outcomeRateLimit = std::make_unique<RateLimit>(posts);
}

void ReferenceServer::setDashboardPassword(const QByteArray &password)
{
    m_dashboardPassword = password;
}

bool ReferenceServer::admitPost(RateLimit *limit, const httplib::Request &request, httplib::Response &response)
{
    if (!limit->admit(clientOf(request))) {
        response.status = 429;
        response.set_header("Retry-After", "60");
        return false;
    }
    if (request.body.size() > m_maxBodyBytes) {
        response.status = 413;
        return false;
    }
    // Refused before Qt reads it: Qt would lose memory on it (repeatedkeys.h).
    if (hasRepeatedKeys(QByteArray::fromStdString(request.body))) {
        response.status = 400;
        return false;
    }
    return true;
}

void ReferenceServer::storeReport(const httplib::Request &request, httplib::Response &response)
{
    if (!admitPost(m_rateLimit.get(), request, response))
        return;
    const QByteArray body = QByteArray::fromStdString(request.body);
    if (!QJsonDocument::fromJson(body).isObject()) {
        response.status = 400;
        return;
    }
    if (m_store && !m_store->addSurveyAnswer(compactJson(body))) {
        response.status = 503; // the store is busy or gone: a client may try again later
        return;
    }
    response.set_content("{\"success\":true}", "application/json");
}

void ReferenceServer::storeOutcome(const httplib::Request &request, httplib::Response &response)
{
    if (!admitPost(m_outcomeRateLimit.get(), request, response))
        return;
    const std::optional<UpdateOutcome> outcome = UpdateOutcome::fromJson(QByteArray::fromStdString(request.body));
    if (!outcome) {
        response.status = 400;
        return;
    }
    if (m_store && !m_store->addUpdateOutcome(*outcome)) {
        response.status = 503;
        return;
    }
    response.status = 204;
}

// HTTP Basic with the dashboard's password and any user name. The password
// is compared by its digest, in the same time whatever it holds.
bool ReferenceServer::isVendor(const httplib::Request &request) const
{
    const std::string authorization = request.get_header_value("Authorization");
    if (authorization.compare(0, 6, "Basic ") != 0)
        return false;
    const QByteArray decoded = QByteArray::fromBase64(QByteArray::fromStdString(authorization.substr(6)),
                                                      QByteArray::AbortOnBase64DecodingErrors);
    const int colon = decoded.indexOf(':');
    if (colon < 0)
        return false;
    const QByteArray given = QCryptographicHash::hash(decoded.mid(colon + 1), QCryptographicHash::Sha256);
    const QByteArray wanted = QCryptographicHash::hash(m_dashboardPassword, QCryptographicHash::Sha256);
    unsigned char difference = 0;
    for (int i = 0; i < wanted.size(); ++i)
        difference |= static_cast<unsigned char>(given.at(i) ^ wanted.at(i));
    return difference == 0;
}

void ReferenceServer::serveDashboard(const httplib::Request &request, httplib::Response &response)
{
    if (m_dashboardPassword.isEmpty() || !m_store) {
        response.status = 404;
        return;
    }
    response.set_header("Cache-Control", "no-store");
    // A few wrong passwords a minute from one client; then it waits, and
    // no password is even tried. A request without one (a browser's first)
    // is no guess.
    const std::string client = clientOf(request);
    if (m_loginRateLimit->isSpent(client)) {
        response.status = 429;
        response.set_header("Retry-After", "60");
        return;
    }
    if (!isVendor(request)) {
        if (request.has_header("Authorization"))
            m_loginRateLimit->admit(client);
        response.status = 401;
        response.set_header("WWW-Authenticate", "Basic realm=\"loomi dashboard\", charset=\"UTF-8\"");
        return;
    }
    const std::shared_ptr<const Dashboard> figures = dashboard();
    response.set_header("X-Content-Type-Options", "nosniff");
    if (request.matches[1].length() == 0) {
        response.set_header("Content-Security-Policy",
                            "default-src 'none'; style-src 'unsafe-inline'; "
                            "frame-ancestors 'none'");
        response.set_content(figures->page().toStdString(), "text/html; charset=utf-8");
        return;
    }
    const std::string file = request.matches[1].str(); // "/NAME.csv"
    const QByteArray csv = figures->csv(QString::fromStdString(file.substr(1, file.size() - 5)));
    if (csv.isEmpty()) {
        response.status = 404;
        return;
    }
    response.set_header("Content-Disposition", "attachment; filename=\"" + file.substr(1) + "\"");
    response.set_content(csv.toStdString(), "text/csv; charset=utf-8");
}

// Made from the whole store at most once in a while, by one worker at a
// time, however many ask: its cost is the store's size, which clients grow.
std::shared_ptr<const Dashboard> ReferenceServer::dashboard()
{
    std::lock_guard<std::mutex> lock(m_dashboardMutex);
    const auto now = std::chrono::steady_clock::now();
    if (!m_dashboard || now - m_dashboardMade >= dashboardAge) {
        m_dashboard =
                std::make_shared<const Dashboard>(m_store->updateOutcomes(), m_store->surveyReasons(), m_reasonNames);
        m_dashboardMade = now;
    }
    return m_dashboard;
}

int ReferenceServer::bind(const QString &host, int port)
{
    const std::string address = host.toStdString();
    const int bound =
            port == 0 ? m_server->bind_to_any_port(address) : (m_server->bind_to_port(address, port) ? port : -1);
    if (bound > 0)
        m_headDeadline = std::make_unique<HeadDeadline>(bound, m_headDeadlineTime);
    return bound;
}

void ReferenceServer::run()
{
    m_server->listen_after_bind();
}

void ReferenceServer::stop()
{
    m_server->stop();
}
