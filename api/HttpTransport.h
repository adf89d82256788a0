#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "core/SecureBytes.h"

namespace vael {

enum class HttpMethod { Get, Post, Put, Patch, Delete };

struct HttpAnswer {
    long status = 0;
    std::string body;
};

// Blocking HTTP over libcurl, for any number of threads at once: each request runs on an easy handle
// of its own (reused, with its kept-alive connections, by later requests); only the DNS cache and TLS
// sessions are shared between threads, the two caches libcurl allows to be. Gets run many requests
// from one thread on a multi handle, which keeps its own connections between one Gets and the next.
class HttpTransport {
public:
    HttpTransport(std::chrono::milliseconds connectTimeout, std::chrono::milliseconds totalTimeout,
                  std::size_t maxAnswerBytes);
    ~HttpTransport();
    HttpTransport(const HttpTransport&) = delete;
    HttpTransport& operator=(const HttpTransport&) = delete;

    // Any status is an answer. No answer (refused, unreachable, timed out) throws APIError::network
    // with the negated libcurl code, except that a request sent and then left unanswered until the
    // total timeout throws APIError::unanswered; an answer over the size limit, or one that ends
    // before the length it announced, throws APIError::badResponse. A call of an abandoned CallGroup throws APIError::abandoned.
    // Redirects are not followed, so the bearer token only ever goes to the given host.
    HttpAnswer perform(HttpMethod method, const std::string& url, const std::string* body,
                       const SecureBytes& bearerToken) const;

    // Many GETs driven together by the one thread that calls begin() and wait(), with no thread of
    // their own: a pull's item fetches, where a thread each cost more than the requests. Each request
    // and its failures are as perform()'s; the calls of the current thread's CallGroup, when it is
    // made, are abandoned with it. Requests still under way when it goes are dropped.
    class Gets {
    public:
        struct Ended {
            std::size_t tag = 0;
            HttpAnswer answer;
            std::exception_ptr error;  // what perform() would have thrown
        };

        explicit Gets(const HttpTransport& transport);
        ~Gets();
        Gets(const Gets&) = delete;
        Gets& operator=(const Gets&) = delete;

        // Sends a GET; its outcome comes back from wait() under `tag`.
        void begin(std::size_t tag, const std::string& url, const SecureBytes& bearerToken);
        // The requests that ended, waiting up to `timeout` for one when none has. Fewer when woken.
        std::vector<Ended> wait(std::chrono::milliseconds timeout);
        // From any thread: a wait() under way, or the next one, returns at once.
        void wake();

    private:
        struct Impl;
        std::unique_ptr<Impl> impl_;
    };

    // Percent-encodes text for a path segment or a query value.
    static std::string escape(std::string_view text);

private:
    struct Shared;
    struct Request;
    std::unique_ptr<Shared> shared_;
    std::chrono::milliseconds connectTimeout_;
    std::chrono::milliseconds totalTimeout_;
    std::size_t maxAnswerBytes_;
};

}  // namespace vael
