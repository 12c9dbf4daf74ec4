#include "tools/tandrel-tool/RadioOptions.h"

#include <memory>

#include "tools/tandrel-tool/Tool.h"

namespace tandrel::tool {

namespace {

// One run's command set: the session on the station's device, which writes its figures into the
// run's statistics when the run is over (the batch destroys it right after the procedure).
class TRadioRun final : public update::TRadioSession {
public:
    TRadioRun(TStation& station, update::IHandheldCommands& inner, const update::TRadioOptions& options,
              nlohmann::json& statistics)
        : TRadioSession(station.Device(), inner, options), fStatistics(statistics) {}
    // The figures come from the base class, which is still intact while this body runs. The JSON
    // object is held by reference and must outlive the session.
    ~TRadioRun() override {
        const update::TRadioStatistics& s = Statistics();
        fStatistics["radio_exchanges"] = s.Exchanges;
        fStatistics["waits_expired"] = s.WaitsExpired;
        fStatistics["late_answers"] = LateAnswers();
        fStatistics["not_delivered"] = s.NotDelivered;
        fStatistics["commands_repeated"] = s.Repeated;
    }

private:
    nlohmann::json& fStatistics;
};

} // namespace

void AddRadioOptions(CLI::App& command, TRadioArguments& arguments, bool withResume) {
    command
        .add_option("--retries", arguments.Retries,
                    "Wie oft ein Funkbefehl wiederholt wird, dessen Bestätigung oder Antwort verloren ging "
                    "(Vorgabe: " +
                        std::to_string(update::kDefaultRetries) + ")")
        ->type_name("N");
    command
        .add_option(
            "--radio-timeout", arguments.RadioTimeOut,
            "Wartezeit je Funkphase: auto (aus den Laufzeiten dieses Laufs gelernt) oder Millisekunden "
            "(Vorgabe: auto)")
        ->type_name("auto|MS");
    command
        .add_option("--give-up-after", arguments.GiveUpAfter,
                    "Sekunden ohne jede Antwort der Tandrel, nach denen sie aufgegeben wird (Vorgabe: " +
                        std::to_string(update::kDefaultGiveUpAfterMs / 1000) + ")")
        ->type_name("S");
    if (!withResume) {
        return;
    }
    command.add_flag("--resume", arguments.Resume,
                     "Sektoren, die das Abbild schon enthalten, weder löschen noch schreiben (nach einem "
                     "abgebrochenen Lauf)");
}

// Works on a local copy, so options stays untouched when an argument is refused.
bool ParseRadioOptions(const TRadioArguments& arguments, update::TRadioOptions& options) {
    update::TRadioOptions o;
    uint64_t value = 0;
    if (!ArgumentInRange(arguments.Retries, 0, update::kMaxRetries, "--retries", value)) {
        return false;
    }
    o.Retries = unsigned(value);
    // With "auto", RadioTimeOutMs keeps the default that TRadioOptions gives it.
    if (arguments.RadioTimeOut != "auto") {
        if (!ArgumentInRange(arguments.RadioTimeOut, 1, update::kMaxRadioTimeOutMs, "--radio-timeout",
                             value)) {
            return false;
        }
        o.RadioTimeOutMs = uint32_t(value);
    }
    // The option counts seconds, the limit milliseconds: "10" is checked against the limit divided
    // by 1000 and stored as 10000.
    if (!ArgumentInRange(arguments.GiveUpAfter, 1, update::kMaxGiveUpAfterMs / 1000, "--give-up-after",
                         value)) {
        return false;
    }
    o.GiveUpAfterMs = uint32_t(value * 1000);
    o.Resume = arguments.Resume;
    options = o;
    return true;
}

TCommandsWrapper RadioCommandsWrapper(const update::TRadioOptions& options) {
    return [options](update::IHandheldCommands& inner,
                     const TRunContext& run) -> std::unique_ptr<update::IHandheldCommands> {
        auto session = std::make_unique<TRadioRun>(run.Station, inner, options, run.Statistics);
        if (update::IUpdateView* view = run.View) {
            session->SetRepetitionNotice(
                [view](unsigned repetition, unsigned retries) { view->ShowRepetition(repetition, retries); });
        }
        return session;
    };
}

} // namespace tandrel::tool
