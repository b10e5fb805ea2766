#pragma once
// A JACK client of the test's own that records what reaches its input port into a fixed buffer,
// connected to the program's first output port (its left channel).

#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <vector>

namespace vl::test
{

/** The JACK process thread writes the buffer; read it once recorded() says enough is there. */
class JackRecorder
{
public:
    JackRecorder (const char* clientName, std::size_t frames) : name (clientName), samples (frames)
    {
        client = jack_client_open (clientName, JackNoStartServer, nullptr);
        if (client == nullptr)
            return;
        port = jack_port_register (client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback (client, &JackRecorder::process, this);
        jack_activate (client);
    }

    ~JackRecorder()
    {
        if (client != nullptr)
        {
            jack_deactivate (client);
            jack_client_close (client);
        }
    }

    JackRecorder (const JackRecorder&) = delete;
    JackRecorder& operator= (const JackRecorder&) = delete;

    bool ok() const { return client != nullptr && port != nullptr; }

    /** Connects the first output port of a client other than the server's and ours. */
    bool connectFirstOutput()
    {
        const char** ports = jack_get_ports (client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
        bool connected = false;
        for (int i = 0; ports != nullptr && ports[i] != nullptr && ! connected; ++i)
            if (const std::string portName = ports[i];
                portName.rfind (name + ":", 0) != 0 && portName.rfind ("system:", 0) != 0)
                connected = jack_connect (client, ports[i], jack_port_name (port)) == 0;
        jack_free (ports);
        return connected;
    }

    void arm() { armed.store (true); }
    std::size_t recorded() const { return written.load (std::memory_order_acquire); }
    const std::vector<float>& data() const { return samples; }
    double sampleRate() const { return client != nullptr ? double (jack_get_sample_rate (client)) : 0.0; }

private:
    // The port buffer was written by the program's client in the same process; JACK orders the two
    // through its process graph in the server, which ThreadSanitizer cannot see.
    __attribute__ ((no_sanitize ("thread"))) static int process (jack_nframes_t frames, void* self)
    {
        auto& r = *static_cast<JackRecorder*> (self);
        const auto* in = static_cast<const float*> (jack_port_get_buffer (r.port, frames));
        if (! r.armed.load())
            return 0;
        auto at = r.written.load (std::memory_order_relaxed);
        for (jack_nframes_t i = 0; i < frames && at < r.samples.size(); ++i)
            r.samples[at++] = in[i];
        r.written.store (at, std::memory_order_release);
        return 0;
    }

    std::string name;
    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
    std::vector<float> samples;
    std::atomic<bool> armed { false };
    std::atomic<std::size_t> written { 0 };
};

/** Seconds at which sound starts after at least minGap seconds below a tenth of the loudest 10 ms. */
inline std::vector<double> soundOnsets (const std::vector<float>& samples, std::size_t count, double rate,
                                        double minGap = 0.2)
{
    const auto window = static_cast<std::size_t> (rate * 0.01);
    std::vector<double> levels;
    for (std::size_t at = 0; at + window <= count; at += window)
    {
        double peak = 0.0;
        for (std::size_t i = at; i < at + window; ++i)
            peak = std::max (peak, double (samples[i] < 0 ? -samples[i] : samples[i]));
        levels.push_back (peak);
    }
    double loudest = 0.0;
    for (const auto level : levels)
        loudest = std::max (loudest, level);
    std::vector<double> onsets;
    const auto quietWindows = static_cast<std::size_t> (minGap / 0.01);
    std::size_t quiet = quietWindows;
    for (std::size_t w = 0; w < levels.size(); ++w)
    {
        if (levels[w] < 0.1 * loudest)
        {
            ++quiet;
            continue;
        }
        if (quiet >= quietWindows && levels[w] >= 0.3 * loudest)
        {
            // The first sample of the window above the quiet level marks the start.
            std::size_t i = w * window;
            while (i < (w + 1) * window && std::abs (samples[i]) < 0.1 * loudest)
                ++i;
            onsets.push_back (double (i) / rate);
        }
        if (levels[w] >= 0.3 * loudest)
            quiet = 0;
    }
    return onsets;
}

} // namespace vl::test
