/*
 * Ties one CurlMulti's lifetime to a QObject.
 */
#include "core/net/http_client.h"

#include "core/net/curl_multi.h"

namespace ombrel {

HttpClient::HttpClient(QObject* parent) : QObject(parent), m_multi(std::make_unique<CurlMulti>()) {}

// Defaulted here because unique_ptr's deleter needs CurlMulti complete.
HttpClient::~HttpClient() = default;

} // namespace ombrel
