/*
 * Implements the router. Exact routes are kept in three maps keyed by method and path (the
 * handler, where it runs, its body limit), and streaming routes in a list searched in the order
 * they were added. Stream lookups defer to any exact route of the same method and path. handle()
 * serves only exact routes and falls back to 405 or 404.
 */
#include "services/hub/HttpRouter.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace qv::hub {

HttpResponse HttpResponse::error(int status, const QString& code, const QString& message)
{
    QJsonObject detail{{"code", code}, {"message", message}};
    return json(status, QJsonDocument(QJsonObject{{"error", detail}}).toJson(QJsonDocument::Compact));
}

void HttpRouter::add(const QByteArray& method, const QString& path, HttpHandler handler, Runs runs, qint64 maxBodyBytes)
{
    // All three maps are written together, so they always hold the same keys.
    routes_[{method, path}] = std::move(handler);
    runs_[{method, path}] = runs;
    maxBodyBytes_[{method, path}] = maxBodyBytes;
}

void HttpRouter::addStreamingPrefix(const QByteArray& method, const QString& prefix, HttpStreamHandler handler,
                                    qint64 maxBodyBytes)
{
    streams_.push_back({method, prefix, std::move(handler), maxBodyBytes});
}

const HttpRouter::StreamRoute* HttpRouter::streamRoute(const QByteArray& method, const QString& path) const
{
    if (routes_.count({method, path}))
        return nullptr;
    // The first matching prefix added wins: with "/objects/" added before "/objects/big/", a
    // request for "/objects/big/x" goes to "/objects/".
    for (const auto& route : streams_)
        if (route.method == method && path.startsWith(route.prefix))
            return &route;
    return nullptr;
}

const HttpStreamHandler* HttpRouter::streamHandler(const QByteArray& method, const QString& path) const
{
    const StreamRoute* route = streamRoute(method, path);
    return route ? &route->handler : nullptr;
}

std::function<HttpResponse()> HttpRouter::offThreadTask(const HttpRequest& request) const
{
    auto runs = runs_.find({request.method, request.path});
    // An empty task tells the caller to run handle() on the service's thread instead.
    if (runs == runs_.end() || runs->second != Runs::OffThread)
        return {};
    // The handler and the request are captured by value, so the task no longer depends on the
    // router or the caller's request.
    return [handler = routes_.at({request.method, request.path}), request] { return handler(request); };
}

qint64 HttpRouter::maxBodyBytes(const QByteArray& method, const QString& path) const
{
    // The exact route's limit comes first, then the stream prefix's, then the 16 MiB default.
    if (auto found = maxBodyBytes_.find({method, path}); found != maxBodyBytes_.end())
        return found->second;
    const StreamRoute* route = streamRoute(method, path);
    return route ? route->maxBodyBytes : kDefaultMaxBodyBytes;
}

HttpResponse HttpRouter::handle(const HttpRequest& request) const
{
    auto found = routes_.find({request.method, request.path});
    if (found != routes_.end())
        return found->second(request);
    auto notAllowed = [&] {
        return HttpResponse::error(405, "method_not_allowed", "This path does not take " + QString(request.method) + ".");
    };
    for (const auto& [key, handler] : routes_)
        if (key.second == request.path)
            return notAllowed();
    // Prefixes match here whatever their method, so a streamed path asked with another method gets
    // 405.
    for (const auto& route : streams_)
        if (request.path.startsWith(route.prefix))
            return notAllowed();
    return HttpResponse::error(404, "not_found", "Nothing is served at " + request.path + ".");
}

}  // namespace qv::hub
