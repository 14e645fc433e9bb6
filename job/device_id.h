// A printer's IEEE 1284 device ID: the fields that say which printer it is, the text a model's
// PPD (*1284DeviceID) and the application's driver list give, and whether an ID a printer
// reported names one of our models.
#pragma once

#include <string>

// The identity a model's description gives (DeviceMFG, DeviceMDL, DeviceCMD), or the fields
// read from an ID a printer sent.
struct DeviceId {
    std::string manufacturer;  // MFG (or MFR, MANUFACTURER): "Kelvane"
    std::string model;         // MDL (or MODEL): "KC350"
    std::string commandSet;    // CMD (or COMMAND SET): the languages it takes, "PJL,PWG"
};

// The ID's text, "MFG:...;MDL:...;CMD:...;": in this order and with the closing ";", because
// CUPS matches a printer's ID against a PPD's by the order of its keys.
std::string DeviceIdText(const DeviceId& id);

// Whether text can be a field of a description's device ID: 1 to 63 printable ASCII characters
// without ":", ";", "\"" or "\\" (which would end the field or the PPD's quoted value), not
// beginning or ending with a space.
bool IsDeviceIdField(const std::string& text);

// The fields of an ID a printer reported: "KEY:value;" pairs in any order, keys in any letter
// case and in their short or long names, spaces around keys and values left out, other keys
// (CLS, DES, ...) passed over. A field the ID lacks stays empty.
DeviceId ParseDeviceId(const std::string& text);

// Whether a printer that reported found is the model whose ID is ours: the same manufacturer
// and model, letter case aside. The command set is not asked: a printer may list more languages.
bool NamesModel(const DeviceId& found, const DeviceId& ours);
