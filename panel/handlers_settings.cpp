/*
 * Gives the settings page its keys and current values, and saves the edits it sends back.
 * settingKeys() describes the fields for the page, and a key that findSettingKey() does not know
 * is refused on a save. A save keeps a fixed order: check all values, read the old settings, write
 * the file, drop the command files, note in restartSaves what waits for a restart. The file is
 * loaded afresh under configMutex for each reading, so no settings are cached here between
 * requests.
 */
#include "config/config.h"
#include "config/jsonread.h"
#include "config/keys.h"
#include "panel/checks.h"
#include "panel/devices.h"
#include "panel/handlers.h"
#include "panel/requests.h"
#include "panel/settingkeys.h"

#include <QDateTime>
#include <QJsonArray>

namespace {

QJsonArray choicesJson(const std::vector<DeviceChoice> &choices)
{
    QJsonArray list;
    for (const DeviceChoice &c : choices)
        list.append(QJsonObject{{"value", c.value}, {"label", c.label}});
    return list;
}

// Takes configMutex itself, so no caller may hold it already: one thread cannot lock a std::mutex
// twice. Whether the load worked is not passed on, which is why both handlers ask
// configLoadProblem() first.
QJsonObject configFile(PanelState &state)
{
    QJsonObject file;
    std::lock_guard<std::mutex> lock(state.configMutex);
    loadConfigFile(file);
    return file;
}

// The configuration file's values of the table's keys as the daemon would
// read them (loader and reader defaults filled in). Never the password.
QJsonObject currentSettings(PanelState &state)
{
    const QJsonObject file = configFile(state);
    QJsonObject values;
    for (const SettingKey &key : settingKeys()) {
        const QByteArray name = key.key.toLatin1();
        // The pointer is used unchecked below, so each key of the settings table that is not a
        // secret must also be known to findConfigKey().
        const ConfigKey *table = findConfigKey(key.key);
        if (key.rule == TextRule::Secret) {
            // The key stays in the object with an empty text, which a later save takes as "keep
            // the stored one".
            values.insert(key.key, QString());
            continue;
        }
        // The JSON type follows the configuration table, not the kind of the form field: a choice
        // whose key is an Integer goes out as a number.
        switch (table->type) {
        case KeyType::String:
            values.insert(key.key, keyString(file, name.constData()));
            break;
        case KeyType::Integer:
            values.insert(key.key, keyInt(file, name.constData()));
            break;
        case KeyType::Boolean:
            values.insert(key.key, keyBool(file, name.constData()));
            break;
        case KeyType::Number:
            values.insert(key.key, keyNumber(file, name.constData()));
            break;
        }
    }
    return values;
}

// Which secrets the file holds, never their values.
QJsonObject secretsSet(PanelState &state)
{
    const QJsonObject file = configFile(state);
    QJsonObject set;
    for (const SettingKey &key : settingKeys())
        if (key.rule == TextRule::Secret)
            set.insert(key.key, !jsonString(file, key.key).isEmpty());
    return set;
}

// The gateway's profile as the configuration holds it, for the profile form.
QJsonObject currentProfile(PanelState &state)
{
    const QJsonObject file = configFile(state);
    QJsonObject profile;
    for (const char *key : profileKeys())
        profile.insert(key, jsonString(file, QLatin1String(key)));
    return profile;
}

QJsonArray keysJson()
{
    QJsonArray keys;
    for (const SettingKey &k : settingKeys()) {
        // Indexed by the number of the SettingKind, so the texts must keep the enum's order. A new
        // kind needs its text here, or the lookup runs past the end of the array.
        static const char *const kinds[] = {"integer", "boolean", "number", "choice", "text"};
        keys.append(QJsonObject{{"key", k.key},
                                {"section", k.section},
                                {"label", k.label},
                                {"kind", kinds[int(k.kind)]},
                                {"min", k.minimum},
                                {"max", k.maximum},
                                {"choices", QJsonArray::fromStringList(k.choices)},
                                {"applies", applyText(k.apply)},
                                {"restart", k.apply == SettingApply::NextRestart},
                                {"secret", k.rule == TextRule::Secret}});
    }
    return keys;
}

} // namespace

ApiResponse handleGetSettings(PanelState &state, const ApiRequest &)
{
    // A file that does not load has no current values: the defaults the
    // daemon runs on are not what the file says.
    const QString problem = configLoadProblem();
    // The answer keeps the fields of the normal one, with the values, profile and secrets empty;
    // config_error is present only in this case.
    if (!problem.isEmpty())
        return jsonResponse(200, {{"keys", keysJson()},
                                  {"config_error", problem},
                                  {"values", QJsonObject()},
                                  {"profile", QJsonObject()},
                                  {"secrets_set", QJsonObject()},
                                  {"serial_ports", choicesJson(serialPorts())},
                                  {"sound_cards", choicesJson(soundCards())}});
    return jsonResponse(200, {{"keys", keysJson()},
                              {"values", currentSettings(state)},
                              {"profile", currentProfile(state)},
                              {"secrets_set", secretsSet(state)},
                              {"serial_ports", choicesJson(serialPorts())},
                              {"sound_cards", choicesJson(soundCards())}});
}

// Every value is checked first; nothing is written unless all pass. The
// keys the daemon takes at once reach it as command files after the save.
ApiResponse handlePostSettings(PanelState &state, const ApiRequest &request)
{
    const std::optional<QJsonObject> body = bodyObject(request);
    // A body that is no JSON object, a missing "values" and an empty one all become an empty
    // object here, and so get the same 400.
    const QJsonObject values = body ? body->value("values").toObject() : QJsonObject();
    if (values.isEmpty())
        return refusal(400, QStringLiteral("No settings in the request."));
    const QString problem = configLoadProblem();
    if (!problem.isEmpty())
        return refusal(503,
                       QStringLiteral("Nothing was written: config.json does not load (%1); fix it by hand.")
                           .arg(problem));
    // The sound names are fetched only when audio_input is to be checked; otherwise checkSetting()
    // gets an empty list.
    const QStringList soundNames = values.contains("audio_input") ? definedSoundNames() : QStringList();
    // Each value ends up in errors, in changes or, as an empty secret, in neither. The loop goes
    // on after a bad value, so one answer names all the fields to correct.
    QJsonObject errors;
    QJsonObject changes;
    for (auto it = values.begin(); it != values.end(); ++it) {
        const SettingKey *key = findSettingKey(it.key());
        if (!key) {
            errors.insert(it.key(), QStringLiteral("The panel does not edit this key."));
            continue;
        }
        const QString why = checkSetting(*key, it.value(), soundNames);
        // An empty secret field keeps the stored one: the page never gets it back.
        if (why.isEmpty() && key->rule == TextRule::Secret && it.value().toString().isEmpty())
            continue;
        // A choice is saved as an integer. toInt() gives 0 for anything that is not a whole
        // number, so the conversion must stay behind the check.
        if (!why.isEmpty())
            errors.insert(it.key(), why);
        else
            changes.insert(it.key(),
                           key->kind == SettingKind::Choice ? QJsonValue(it.value().toInt()) : it.value());
    }
    if (!errors.isEmpty())
        return jsonResponse(400,
                            {{"error", QStringLiteral("Nothing was written: correct the marked fields.")},
                             {"errors", errors}});
    // Must be read before the save: the restart test below compares the new values with these, and
    // settingCommands() takes them too. Read later, they would already be the new ones.
    const QJsonObject before = currentSettings(state);
    bool saved;
    {
        // The lock covers the write alone. currentSettings() takes the same mutex, so it must not
        // be called inside this block.
        std::lock_guard<std::mutex> lock(state.configMutex);
        saved = saveConfigKeys(changes);
    }
    // The file loaded at the start of the request, but the daemon may hold its lock or the file
    // may have changed since, so the save can still fail.
    if (!saved)
        return refusal(503,
                       QStringLiteral("Nothing was written: the configuration is locked by the daemon "
                                      "for more than 5 s, or config.json does not load (fix it by hand)."));
    QJsonArray commands;
    // A command that cannot be dropped is listed with an empty "file". The settings are saved by
    // then, so the remaining commands still go out and the status stays 200.
    for (const QJsonObject &command : settingCommands(before, changes)) {
        QString error;
        const std::optional<QString> file = dropCommand(state, command, &error);
        commands.append(QJsonObject{{"action", command.value("action")}, {"file", file.value_or(QString())}});
    }
    QJsonObject applies;
    // Taken once, so that all keys of one save carry the same time in restartSaves.
    const qint64 savedAt = QDateTime::currentMSecsSinceEpoch();
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        // Needs no null test: changes holds only keys that findSettingKey() found in the loop
        // above.
        const SettingKey *key = findSettingKey(it.key());
        applies.insert(it.key(), applyText(key->apply));
        // Pending only when the value changed: saving the same again needs no restart.
        if (key->apply == SettingApply::NextRestart && before.value(it.key()) != it.value()) {
            // For example, a key going from 5 to 7 gets this save's time; sending 7 once more
            // leaves that time alone, and going back to 5 sets a new one.
            std::lock_guard<std::mutex> lock(state.restartMutex);
            state.restartSaves[it.key()] = savedAt;
        }
    }
    return jsonResponse(200, {{"saved", QJsonArray::fromStringList(changes.keys())},
                              {"commands", commands},
                              {"applies", applies}});
}
