// Requests of the promo API client over loopback TLS to the local test
// service, which runs on a thread of its own: the client's CPU time per
// request (everything the process spends but the service's thread) beside
// the service's own CPU time per request, the anchor. A retry-safe GET may
// reuse a kept connection; a PUT, which is not safe to repeat, always takes
// a fresh one.

#include "api/WharfenPromoAPI.h"
#include "bench/BenchProcess.h"
#include "tests/support/AwaitTask.h"
#include "tests/support/TestHttpsServer.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QThread>

#include <ctime>

namespace {

using namespace kippet;
using namespace kippet::bench;
using testsupport::TestHttpsServer;

constexpr int requestsPerIteration = 200;

// The test service with one small JSON answer for every method, made and
// run on its own thread.
class ServerThread {
public:
    ServerThread()
    {
        m_thread.run([this] {
            m_server = std::make_unique<TestHttpsServer>();
            m_server->respond("*", QStringLiteral("/v1/member/promos/ping"),
                              TestHttpsServer::Response::json(QJsonObject{{"ok", true}}));
        });
    }
    ~ServerThread() { m_thread.run([this] { m_server.reset(); }); }

    double cpu() { return m_thread.cpu(); }
    // The request log grows with every request; it is emptied between runs.
    void clearLog() { m_thread.run([this] { m_server->clearRequests(); }); }
    TestHttpsServer &server() { return *m_server; }

private:
    ServiceThreadContext m_thread;
    std::unique_ptr<TestHttpsServer> m_server;
};

void runRequests(benchmark::State &state, const QByteArray &method, bool retrySafe)
{
    application();
    ServerThread service;
    WharfenPromoAPI api(noRetryWait);
    api.setSslConfiguration(service.server().clientSslConfiguration());
    WharfenPromoHTTPRequest request;
    request.method = method;
    request.url = service.server().url(QStringLiteral("/v1/member/promos/ping"));
    request.headers.append({QByteArray("Authorization"), QByteArray("Bearer bench")});
    if (method != "GET") {
        request.body = R"({"revision":3})";
        request.headers.append({QByteArray("Content-Type"), QByteArray("application/json")});
    }
    double clientCpu = 0;
    double serviceCpu = 0;
    for (auto _ : state) {
        const double processStart = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        const double serviceStart = service.cpu();
        for (int i = 0; i < requestsPerIteration; ++i) {
            const WharfenPromoHTTPResult result = testsupport::await(api.send(request, retrySafe));
            if (result.response.statusCode != 200) {
                state.SkipWithError("the service did not answer 200");
                return;
            }
        }
        const double spent = service.cpu() - serviceStart;
        serviceCpu += spent;
        clientCpu += cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processStart - spent;
        state.PauseTiming();
        service.clearLog();
        state.ResumeTiming();
    }
    const double requests = double(state.iterations()) * requestsPerIteration;
    state.counters["client_cpu_ms_per_request"] = clientCpu * 1000 / requests;
    state.counters["service_cpu_ms_per_request"] = serviceCpu * 1000 / requests;
}

void BM_RequestsRetrySafeGet(benchmark::State &state)
{
    runRequests(state, "GET", true);
}
BENCHMARK(BM_RequestsRetrySafeGet)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_RequestsUnsafePut(benchmark::State &state)
{
    runRequests(state, "PUT", false);
}
BENCHMARK(BM_RequestsUnsafePut)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace
