// The host RSI client against the backend simulator on loopback, next to raw Beast clients doing
// the same work: one request round trip, and events from the simulator to a handler.
//   HostRsi_RequestRoundTrip / RawBeast_RequestRoundTrip   -> request overhead of the client
//   HostRsi_EventThroughput  / RawBeast_EventThroughput    -> event overhead (items_per_second)
// And one token event's way from the socket to an application's listener (host client, wrapper,
// token item, notifier), fed by a minimal WebSocket backend in this process so that only the
// client's side is measured, next to the least any client does: Beast read, parse, and one
// hand-off to another thread.
//   TokenEvent_Parse                               -> the single-thread parse limit, allocs_per_event
//   TokenEvent_LatencyAgainstRaw                   -> p50_us, p99_us of both, interleaved; p50_ratio
//   TokenEvent_SocketToListenerThroughput / RawBeast_TokenEventThroughput -> items_per_second,
//                                                     allocs_per_event
//   TokenEvent_ItemThroughput                      -> one item without the socket, against the
//                                                     parse limit measured beside it: share_of_parse
#include "AllocationCounter.h"
#include "BackendSimulator.h"
#include "common/Logger.h"
#include "config/FrameworkConfig.h"
#include "core/Notifier.h"
#include "dataformats/Json.h"
#include "dataformats/TreeReturn.h"
#include "rsi/RSIClientWrapper.h"
#include "rsi/SharedRsiClient.h"
#include "rsi/host/HostRsiClient.h"
#include "rsi/host/RsiWireFormat.h"
#include "subscriptions/TokenItem.h"

#include "SilentWrapper.h"

#include <benchmark/benchmark.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace qel::rsi::client;
using qel::common::logging::LogConfig;
using qel::common::logging::LogLevel;
using qel::sim::backend::BackendSimulator;

constexpr int EVENTS_PER_BATCH = 200;
constexpr char const* SCENARIO = R"({
  "tokens": [{"id": "tok-1", "name": "nav", "token": "t0"}],
  "services": [{"name": "nav", "baseUrl": "https://nav.example.com/api/v2", "privacyGroups": ["location"]},
               {"name": "weather", "baseUrl": "https://weather.example.com/api/v1"}]
})";

// Several threads take part (client, simulator), so the figures are wall-clock time.
// One simulator for the whole run, quiet so that logging does not dominate the figures.
BackendSimulator& simulator() {
    static BackendSimulator* const instance = [] {
        LogConfig::setThreshold(LogLevel::Warning);
        static BackendSimulator running;
        running.loadScenario(SCENARIO);
        running.start();
        return &running;
    }();
    return *instance;
}

Request serviceListRequest() {
    Request request;
    request.type = RequestTypeGetElement;
    request.service = "servicemanagement";
    request.resource = "services";
    request.queryParameters = {{"name", "nav"}, {"serviceHostSystem", "005F"}};
    return request;
}

host::HostRsiClient::Options options() {
    host::HostRsiClient::Options result;
    result.endpoint.port = simulator().port();
    return result;
}

void HostRsi_RequestRoundTrip(benchmark::State& state) {
    host::HostRsiClient client(options());
    Request const request = serviceListRequest();
    for (auto _ : state) {
        Response response;
        client.request(request, response);
        if (response.getStatus() != 200) {
            state.SkipWithError("request failed");
            break;
        }
        benchmark::DoNotOptimize(response.getData(false));
    }
}
BENCHMARK(HostRsi_RequestRoundTrip)->UseRealTime();

void RawBeast_RequestRoundTrip(benchmark::State& state) {
    net::io_context ioc;
    tcp::socket socket(ioc);
    socket.connect(tcp::endpoint(net::ip::address_v4::loopback(), simulator().port()));
    socket.set_option(tcp::no_delay(true));
    http::request<http::empty_body> request{http::verb::get, host::wire::targetOf(serviceListRequest()), 11};
    request.set(http::field::host, "127.0.0.1");
    request.set(http::field::accept, "application/json");
    beast::flat_buffer buffer;
    for (auto _ : state) {
        http::write(socket, request);
        http::response<http::string_body> response;
        http::read(socket, buffer, response);
        if (response.result_int() != 200) {
            state.SkipWithError("request failed");
            break;
        }
        benchmark::DoNotOptimize(response.body().data());
    }
}
BENCHMARK(RawBeast_RequestRoundTrip)->UseRealTime();

class CountingHandler : public EventHandler {
public:
    using EventHandler::handleEvent;
    void handleEvent(RequestState const& /*state*/, Response const& /*response*/) override {
        {
            std::lock_guard<std::mutex> const lock(m_mutex);
            ++m_count;
        }
        m_changed.notify_one();
    }
    void waitFor(long count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_count >= count; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    long m_count = 0;  // guarded by m_mutex
};

void HostRsi_EventThroughput(benchmark::State& state) {
    host::HostRsiClient client(options());
    auto const handler = std::make_shared<CountingHandler>();
    Request request;
    request.type = RequestTypeSubscribeElement;
    request.service = "tokenmanagement";
    request.resource = "accessTokens";
    request.element = "tok-1";
    Response response;
    RequestState subscribed;
    std::uint32_t const id = client.subscribe(request, response, subscribed, handler, 0, 0);
    long expected = 1;  // the initial event
    for (auto _ : state) {
        for (int i = 0; i < EVENTS_PER_BATCH; ++i) {
            simulator().rotateToken("tok-1");
        }
        expected += EVENTS_PER_BATCH;
        handler->waitFor(expected);
    }
    client.unsubscribe(id);
    state.SetItemsProcessed(state.iterations() * EVENTS_PER_BATCH);
}
BENCHMARK(HostRsi_EventThroughput)->Unit(benchmark::kMillisecond)->UseRealTime();

void RawBeast_EventThroughput(benchmark::State& state) {
    net::io_context ioc;
    beast::websocket::stream<tcp::socket> ws(ioc);
    ws.next_layer().connect(tcp::endpoint(net::ip::address_v4::loopback(), simulator().port()));
    ws.next_layer().set_option(tcp::no_delay(true));
    ws.handshake("127.0.0.1", "/subscriptions");
    ws.write(net::buffer(std::string(R"({"type":"subscribe","ref":1,"path":"/tokenmanagement/accessTokens/tok-1"})")));
    beast::flat_buffer buffer;
    for (int i = 0; i < 2; ++i) {  // the acknowledgement and the initial event
        ws.read(buffer);
        buffer.consume(buffer.size());
    }
    for (auto _ : state) {
        for (int i = 0; i < EVENTS_PER_BATCH; ++i) {
            simulator().rotateToken("tok-1");
        }
        for (int i = 0; i < EVENTS_PER_BATCH; ++i) {
            ws.read(buffer);
            benchmark::DoNotOptimize(buffer.data().data());
            buffer.consume(buffer.size());
        }
    }
    ws.close(beast::websocket::close_code::normal);
    state.SetItemsProcessed(state.iterations() * EVENTS_PER_BATCH);
}
BENCHMARK(RawBeast_EventThroughput)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- A token event from the socket to the listener ----

using Clock = std::chrono::steady_clock;
using qel::onlineservices::framework::FrameworkConfig;
using qel::onlineservices::framework::core::IServiceDataListener;
using qel::onlineservices::framework::core::Notifier;
using qel::onlineservices::framework::core::RSIClientWrapper;
using qel::onlineservices::framework::core::RSISubscriptionCallback;
using qel::onlineservices::framework::core::TokenItem;

constexpr int LATENCY_SAMPLES = 2000;
constexpr int THROUGHPUT_BATCH = 2000;
// A token element event as the backend pushes it (the WebSocket message around it included).
constexpr char const* TOKEN_EVENT_MESSAGE =
    R"({"type":"event","subscriptionId":1,"event":{"type":"data","data":{"id":"tok-1","name":"nav",)"
    R"("token":"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJuYXYiLCJleHAiOjE3MDAwMDAwMDB9.c2lnbmF0dXJl",)"
    R"("uri":"/tokenmanagement/accessTokens/tok-1"}}})";

// A backend that accepts one WebSocket, acknowledges its first subscribe and then writes the
// token event whenever asked, noting when each write began. Its thread's allocations are not
// counted: they are the backend's, not the client's.
class TokenEventBackend {
public:
    TokenEventBackend() : m_acceptor(m_ioc, tcp::endpoint(net::ip::address_v4::loopback(), 0)) {
        m_thread = std::thread([this] { serve(); });
    }
    ~TokenEventBackend() {
        {
            std::lock_guard<std::mutex> const lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_all();
        if (!m_accepted.load()) {
            tcp::socket wakeUp(m_ioc);  // unblocks the accept
            boost::system::error_code ignored;
            wakeUp.connect(m_acceptor.local_endpoint(), ignored);
        }
        m_thread.join();
    }
    unsigned short port() const { return m_acceptor.local_endpoint().port(); }

    bool waitSubscribed() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_subscribed; });
    }
    // Writes `count` events back to back.
    void send(int count) {
        {
            std::lock_guard<std::mutex> const lock(m_mutex);
            m_toSend += count;
        }
        m_changed.notify_all();
    }
    // When the write of the latest event began.
    Clock::time_point lastSent() const { return Clock::time_point(Clock::duration(m_lastSent.load())); }

private:
    void serve() {
        qel::benchmarks::excludeThisThreadFromCount();
        tcp::socket socket(m_ioc);
        boost::system::error_code error;
        m_acceptor.accept(socket, error);
        m_accepted.store(true);
        if (error || stopping()) {
            return;
        }
        socket.set_option(tcp::no_delay(true));
        beast::websocket::stream<tcp::socket> ws(std::move(socket));
        ws.accept(error);
        beast::flat_buffer buffer;
        ws.read(buffer, error);
        if (error) {
            return;
        }
        auto const subscribe = qel::dataformats::json::parse(beast::buffers_to_string(buffer.data()));
        std::string const ack = R"({"type":"ack","ref":)" +
                                std::to_string(qel::dataformats::data::Ref(subscribe.get())("ref").asInteger()) +
                                R"(,"status":200,"subscriptionId":1,"data":{"status":"ok"}})";
        ws.text(true);
        ws.write(net::buffer(ack), error);
        {
            std::lock_guard<std::mutex> const lock(m_mutex);
            m_subscribed = true;
        }
        m_changed.notify_all();
        std::string const event = TOKEN_EVENT_MESSAGE;
        while (!error) {
            int count = 0;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait(lock, [&] { return m_stopping || m_toSend > 0; });
                if (m_stopping) {
                    break;
                }
                count = std::exchange(m_toSend, 0);
            }
            for (int i = 0; i < count && !error; ++i) {
                m_lastSent.store(Clock::now().time_since_epoch().count());
                ws.write(net::buffer(event), error);
            }
        }
        ws.next_layer().close(error);
    }
    bool stopping() {
        std::lock_guard<std::mutex> const lock(m_mutex);
        return m_stopping;
    }

    net::io_context m_ioc;
    tcp::acceptor m_acceptor;
    std::thread m_thread;
    std::atomic<bool> m_accepted{false};
    std::atomic<Clock::rep> m_lastSent{0};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_subscribed = false;  // guarded by m_mutex
    bool m_stopping = false;    // guarded by m_mutex
    int m_toSend = 0;           // guarded by m_mutex
};

// Counts calls and notes when the latest one arrived. Only the awaited call wakes the waiter, so
// that waiting for a batch does not add a wake-up per event to the listener's thread.
class ArrivalRecorder {
public:
    void arrived() {
        bool awaitedArrived = false;
        {
            std::lock_guard<std::mutex> const lock(m_mutex);
            ++m_count;
            m_last = Clock::now();
            awaitedArrived = m_count == m_awaited;
        }
        if (awaitedArrived) {
            m_changed.notify_one();
        }
    }
    // When the `count`th call arrived; false after 10 s without it.
    bool waitFor(long count, Clock::time_point& at) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_awaited = count;
        bool const arrived = m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_count >= count; });
        at = m_last;
        return arrived;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    long m_count = 0;          // guarded by m_mutex
    long m_awaited = 0;        // guarded by m_mutex
    Clock::time_point m_last;  // guarded by m_mutex
};

class TokenListener : public IServiceDataListener, public ArrivalRecorder {
public:
    void onTokenChanged(std::string const& /*serviceId*/, std::string const& token) override {
        benchmark::DoNotOptimize(token.data());
        arrived();
    }
};

// The framework's side of one token subscription over the host client: wrapper, item, notifier.
struct TokenPath {
    explicit TokenPath(unsigned short port) {
        LogConfig::setSinks({});
        LogConfig::setThreshold(LogLevel::Warning);
        host::HostRsiClient::Options options;
        options.endpoint.port = port;
        SetSharedRsiClient(std::make_shared<host::HostRsiClient>(options));
        auto const config = std::make_shared<FrameworkConfig>();
        wrapper = std::make_shared<RSIClientWrapper>(config);
        SetSharedRsiClient(nullptr);  // the wrapper keeps its own
        notifier = std::make_shared<Notifier>(config);
        notifier->addListener(std::weak_ptr<IServiceDataListener>(listener));
        item = std::make_shared<TokenItem>(qel::common::logging::Logger("bench"), notifier, wrapper, "nav");
        // Every event is counted, so none may be overtaken in a backlog.
        item->setQueueHighWaterMark(THROUGHPUT_BATCH * 2);
        wrapper->start();
        item->subscribe(RSISubscriptionCallback([](bool) {}));
        item->handleURI("/tokenmanagement/accessTokens/tok-1");
    }
    ~TokenPath() {
        item->shutdown();
        item.reset();
        wrapper->stop();
    }

    std::shared_ptr<TokenListener> const listener = std::make_shared<TokenListener>();
    std::shared_ptr<RSIClientWrapper> wrapper;
    std::shared_ptr<Notifier> notifier;
    std::shared_ptr<TokenItem> item;
};

// Notes the percentiles of `microseconds` as counters named with `prefix`; returns the p50.
double reportPercentiles(benchmark::State& state, std::string const& prefix, std::vector<double> microseconds) {
    if (microseconds.empty()) {
        return 0;
    }
    std::sort(microseconds.begin(), microseconds.end());
    auto const at = [&](double share) {
        return microseconds[std::min(microseconds.size() - 1, static_cast<std::size_t>(share * microseconds.size()))];
    };
    state.counters[prefix + "p50_us"] = at(0.50);
    state.counters[prefix + "p99_us"] = at(0.99);
    state.counters[prefix + "max_us"] = microseconds.back();
    return at(0.50);
}

double microsecondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::micro>(to - from).count();
}

void TokenEvent_Parse(benchmark::State& state) {
    std::string const message = TOKEN_EVENT_MESSAGE;
    std::uint64_t const before = qel::benchmarks::allocationCount();
    for (auto _ : state) {
        auto parsed = qel::dataformats::json::parse(message);
        benchmark::DoNotOptimize(parsed.get());
    }
    state.counters["allocs_per_event"] =
        static_cast<double>(qel::benchmarks::allocationCount() - before) / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(TokenEvent_Parse);

// One event: from the moment `backend` starts writing it until `listener` heard it, as the
// `nth` call. False when it did not arrive.
bool sampleLatency(TokenEventBackend& backend, ArrivalRecorder& listener, long nth, std::vector<double>& samples) {
    backend.send(1);
    Clock::time_point arrived;
    if (!listener.waitFor(nth, arrived)) {
        return false;
    }
    samples.push_back(microsecondsBetween(backend.lastSent(), arrived));
    return true;
}

// Batches written back to back: events per second, and the heap allocations of the whole way
// (every counted thread) per event.
void measureThroughput(benchmark::State& state, TokenEventBackend& backend, ArrivalRecorder& listener) {
    if (!backend.waitSubscribed()) {
        state.SkipWithError("no subscription");
        return;
    }
    long delivered = 0;
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        std::uint64_t const before = qel::benchmarks::allocationCount();
        backend.send(THROUGHPUT_BATCH);
        delivered += THROUGHPUT_BATCH;
        Clock::time_point arrived;
        if (!listener.waitFor(delivered, arrived)) {
            state.SkipWithError("events lost");
            break;
        }
        allocations += qel::benchmarks::allocationCount() - before;
    }
    state.SetItemsProcessed(state.iterations() * THROUGHPUT_BATCH);
    state.counters["allocs_per_event"] =
        static_cast<double>(allocations) / static_cast<double>(state.iterations() * THROUGHPUT_BATCH);
}

// The least any client does: a reader thread reads and parses, a second thread takes the value.
class RawTokenClient {
public:
    explicit RawTokenClient(unsigned short port) : m_ws(m_ioc) {
        m_ws.next_layer().connect(tcp::endpoint(net::ip::address_v4::loopback(), port));
        m_ws.next_layer().set_option(tcp::no_delay(true));
        m_ws.handshake("127.0.0.1", "/subscriptions");
        m_ws.write(
            net::buffer(std::string(R"({"type":"subscribe","ref":1,"path":"/tokenmanagement/accessTokens/tok-1"})")));
        m_reader = std::thread([this] { read(); });
        m_taker = std::thread([this] { take(); });
    }
    ~RawTokenClient() {
        {
            std::lock_guard<std::mutex> const lock(m_mutex);
            m_stopping = true;
        }
        m_handedOver.notify_all();
        boost::system::error_code ignored;
        m_ws.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
        m_reader.join();
        m_taker.join();
    }
    ArrivalRecorder recorder;

private:
    void read() {
        beast::flat_buffer buffer;
        boost::system::error_code error;
        while (!error) {
            m_ws.read(buffer, error);
            if (error) {
                break;
            }
            auto const* text = static_cast<char const*>(buffer.data().data());
            auto value = qel::dataformats::json::parse(std::string_view(text, buffer.size()));
            buffer.consume(buffer.size());
            if (qel::dataformats::data::Ref(value.get())("type").asString() != "event") {
                continue;  // the acknowledgement
            }
            {
                std::lock_guard<std::mutex> const lock(m_mutex);
                m_values.push_back(std::move(value));
            }
            m_handedOver.notify_one();
        }
    }
    void take() {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (true) {
            m_handedOver.wait(lock, [&] { return m_stopping || !m_values.empty(); });
            if (m_stopping) {
                return;
            }
            auto value = std::move(m_values.front());
            m_values.pop_front();
            lock.unlock();
            benchmark::DoNotOptimize(value.get());
            recorder.arrived();
            value.reset();
            lock.lock();
        }
    }

    net::io_context m_ioc;
    beast::websocket::stream<tcp::socket> m_ws;
    std::mutex m_mutex;
    std::condition_variable m_handedOver;
    std::deque<std::unique_ptr<qel::dataformats::data::Value>> m_values;  // guarded by m_mutex
    bool m_stopping = false;                                              // guarded by m_mutex
    std::thread m_reader;
    std::thread m_taker;
};

// The framework and the raw client side by side, one event to each in turn (the order swapped
// every time), so that both see the same load on the machine: on a shared host the ratio of one
// run is steadier than either figure alone.
void TokenEvent_LatencyAgainstRaw(benchmark::State& state) {
    TokenEventBackend frameworkBackend;
    TokenPath path(frameworkBackend.port());
    TokenEventBackend rawBackend;
    RawTokenClient raw(rawBackend.port());
    if (!frameworkBackend.waitSubscribed() || !rawBackend.waitSubscribed()) {
        state.SkipWithError("no subscription");
        return;
    }
    std::vector<double> frameworkSamples;
    std::vector<double> rawSamples;
    frameworkSamples.reserve(LATENCY_SAMPLES);
    rawSamples.reserve(LATENCY_SAMPLES);
    long nth = 0;
    for (auto _ : state) {
        ++nth;
        auto const throughFramework = [&] {
            return sampleLatency(frameworkBackend, *path.listener, nth, frameworkSamples);
        };
        auto const throughRaw = [&] { return sampleLatency(rawBackend, raw.recorder, nth, rawSamples); };
        bool const delivered = nth % 2 == 0 ? throughFramework() && throughRaw() : throughRaw() && throughFramework();
        if (!delivered) {
            state.SkipWithError("event lost");
            break;
        }
    }
    double const frameworkP50 = reportPercentiles(state, "", frameworkSamples);
    double const rawP50 = reportPercentiles(state, "raw_", rawSamples);
    if (rawP50 > 0) {
        state.counters["p50_ratio"] = frameworkP50 / rawP50;
    }
}
BENCHMARK(TokenEvent_LatencyAgainstRaw)->Iterations(LATENCY_SAMPLES)->UseRealTime();

void TokenEvent_SocketToListenerThroughput(benchmark::State& state) {
    TokenEventBackend backend;
    TokenPath path(backend.port());
    measureThroughput(state, backend, *path.listener);
}
BENCHMARK(TokenEvent_SocketToListenerThroughput)->Unit(benchmark::kMillisecond)->UseRealTime();

void RawBeast_TokenEventThroughput(benchmark::State& state) {
    TokenEventBackend backend;
    RawTokenClient client(backend.port());
    measureThroughput(state, backend, client.recorder);
}
BENCHMARK(RawBeast_TokenEventThroughput)->Unit(benchmark::kMillisecond)->UseRealTime();

using qel::benchmarks::SilentWrapper;

// The event part of TOKEN_EVENT_MESSAGE: what the client hands to the subscription.
std::string tokenEventText() {
    std::string const message = TOKEN_EVENT_MESSAGE;
    auto const start = message.find(R"("event":)") + 8;
    return message.substr(start, message.size() - start - 1);
}

// Seconds `work` took.
template <typename Work>
double secondsFor(Work&& work) {
    auto const start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One item's rate against the single-thread parse limit, each measured on a batch in turn so
// that all see the same load on the machine:
//   parse_per_s  one thread parsing events and dropping them: the parse limit;
//   item_per_s   events parsed beforehand, handed to the item as fast as it takes them, until
//                the listener heard the last: what the item itself delivers (share_of_parse);
//   fed_per_s    one thread parsing each event and handing it over, as the WebSocket reader
//                does: the parsing thread then also pays the item thread's wake-ups
//                (fed_share_of_parse, allocs_per_event).
void TokenEvent_ItemThroughput(benchmark::State& state) {
    LogConfig::setSinks({});
    LogConfig::setThreshold(LogLevel::Warning);
    auto const notifier = std::make_shared<Notifier>(std::make_shared<FrameworkConfig>());
    auto const listener = std::make_shared<TokenListener>();
    notifier->addListener(std::weak_ptr<IServiceDataListener>(listener));
    auto const item = std::make_shared<TokenItem>(qel::common::logging::Logger("bench"), notifier,
                                                  std::make_shared<SilentWrapper>(), "nav");
    item->setQueueHighWaterMark(THROUGHPUT_BATCH * 2);
    item->subscribe(RSISubscriptionCallback([](bool) {}));
    item->handleURI("/tokenmanagement/accessTokens/tok-1");
    std::string const event = tokenEventText();
    RequestState const succeeded(RequestStateSucceeded, "");
    // As the WebSocket channel does: the parsing thread frees the trees the item let go of.
    auto const trees = std::make_shared<qel::dataformats::data::TreeReturn>();
    auto const handOver = [&](std::shared_ptr<qel::dataformats::data::Value const> tree) {
        Response response;
        response.setStatus(200);
        response.setId(2);  // the element subscription
        response.setSharedData(std::move(tree));
        item->handleEvent(succeeded, response);
    };
    long delivered = 0;
    auto const waitForBatch = [&] {
        delivered += THROUGHPUT_BATCH;
        Clock::time_point at;
        return listener->waitFor(delivered, at);
    };
    std::vector<std::shared_ptr<qel::dataformats::data::Value const>> parsedBeforehand;
    parsedBeforehand.reserve(THROUGHPUT_BATCH);
    std::uint64_t allocations = 0;
    double parseSeconds = 0;
    double itemSeconds = 0;
    double fedSeconds = 0;
    for (auto _ : state) {
        parseSeconds += secondsFor([&] {
            for (int i = 0; i < THROUGHPUT_BATCH; ++i) {
                benchmark::DoNotOptimize(qel::dataformats::json::parse(event).get());
            }
        });
        for (int i = 0; i < THROUGHPUT_BATCH; ++i) {
            parsedBeforehand.push_back(trees->share(qel::dataformats::json::parse(event)));
        }
        bool arrived = false;
        itemSeconds += secondsFor([&] {
            for (auto& tree : parsedBeforehand) {
                handOver(std::move(tree));
            }
            arrived = waitForBatch();
        });
        parsedBeforehand.clear();
        trees->freeReturned();
        std::uint64_t const before = qel::benchmarks::allocationCount();
        fedSeconds += secondsFor([&] {
            for (int i = 0; i < THROUGHPUT_BATCH; ++i) {
                handOver(trees->share(qel::dataformats::json::parse(event)));
                trees->freeReturned();
            }
            arrived = arrived && waitForBatch();
        });
        allocations += qel::benchmarks::allocationCount() - before;
        if (!arrived) {
            state.SkipWithError("events lost");
            break;
        }
    }
    item->shutdown();
    double const events = static_cast<double>(state.iterations() * THROUGHPUT_BATCH);
    state.counters["parse_per_s"] = events / parseSeconds;
    state.counters["item_per_s"] = events / itemSeconds;
    state.counters["share_of_parse"] = parseSeconds / itemSeconds;
    state.counters["fed_per_s"] = events / fedSeconds;
    state.counters["fed_share_of_parse"] = parseSeconds / fedSeconds;
    state.counters["allocs_per_event"] = static_cast<double>(allocations) / events;
}
BENCHMARK(TokenEvent_ItemThroughput)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
