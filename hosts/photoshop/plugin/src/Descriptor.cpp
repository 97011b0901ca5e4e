// The scripting descriptor: the writer records every layer, the lookup-table
// identifiers, the image fingerprint and the faces; the reader restores them and decides
// whether the editor is shown.
#include <cstdlib>
#include <cstring>

#include "vmps/DescriptorKeys.h"
#include "vmps/PluginParamBlock.h"
#include "vmps/PluginState.h"

namespace vmps {

namespace {

// Values read under one per-layer key, and faces under one face key, at most: a
// descriptor is the host's (or a file's) and its counts are not trusted.
constexpr std::int32_t kMaxValuesPerKey = 64;
// Unlike the per-layer count, a face count above this is not cut down: the reader skips the values
// of that key.
constexpr std::int32_t kMaxFaces = 1024;
// Seven layers of 32 hex digits (224) would still fit one identifier text; eight (256) would not.
constexpr int kTextBufferSize = 256;  // a length byte and up to 255 characters

// Nothing is checked here: the offset must come from the key table entry that describes this kind
// of record, and T must match the type of that entry.
template <typename T>
T& fieldAt(void* record, std::size_t offset) {
    return *reinterpret_cast<T*>(static_cast<std::uint8_t*>(record) + offset);
}

// Offsets count from the start of either the mask or the parameter block, so the kind has to pick
// the record. Callers keep layer below layerCount.
void* layerRecord(PluginParamBlock& b, const DescriptorKey& k, std::int32_t layer) {
    return k.kind == KeyKind::Mask ? static_cast<void*>(&b.masks[layer]) : static_cast<void*>(&b.blocks[layer]);
}

// Layers whose quick-correct group is off record no colour shift: the group has no key,
// and a replay turns it on by default, so a stored shift would then start to apply.
bool writesZero(const PluginParamBlock& b, const DescriptorKey& k, std::int32_t layer) {
    // Only what is recorded changes. With the group off and iDeltaR at 12, the descriptor gets 0
    // while the block keeps its 12.
    return k.kind == KeyKind::Layer &&
           (k.offset == offsetof(VMRParams, iDeltaR) || k.offset == offsetof(VMRParams, iDeltaG) ||
            k.offset == offsetof(VMRParams, iDeltaB)) &&
           b.blocks[layer].bGroupQuickCorrect == 0;
}

// Puts one value only; writeDescriptor has already put the count that the values of this key
// belong to.
void putLayerValue(const VmWriteDescriptorProcs& w, VmWriteDescriptor d, PluginParamBlock& b,
                   const DescriptorKey& k, std::int32_t layer) {
    const VmKey key = fourCC(k.code);
    void* rec = layerRecord(b, k, layer);
    switch (k.type) {
        case VM_TYPE_BOOLEAN:
            w.putBooleanProc(w.hostData, d, key, fieldAt<std::uint8_t>(rec, k.offset));
            break;
        case VM_TYPE_INTEGER: {
            std::int32_t v;
            // Copied as four bytes, so the declared type of the field does not matter. The reader
            // stores integers the same way.
            std::memcpy(&v, static_cast<std::uint8_t*>(rec) + k.offset, sizeof v);
            w.putIntegerProc(w.hostData, d, key, writesZero(b, k, layer) ? 0 : v);
            break;
        }
        case VM_TYPE_FLOAT:
            w.putFloatProc(w.hostData, d, key, static_cast<double>(fieldAt<float>(rec, k.offset)));
            break;
        default:
            break;
    }
}

// Text of the identifiers of all layers, 32 hex digits each; a layer whose switch is off
// gives zeros.
std::string identifierText(const PluginParamBlock& b, VmKey key) {
    // The text has no separators: the digits of layer i start at 32 * i, so those of layer 2 start
    // at 64. The reader cuts it by that rule, hence a layer without an identifier must still add
    // its 32 zeros.
    std::string text;
    for (std::int32_t i = 0; i < b.layerCount; ++i) {
        const VMRParams& p = b.blocks[i];
        LutGuid g{};
        if (key == fourCC("tILn")) {
            if (p.binLUT) g = p.inLUT;
        } else if (key == fourCC("tOLn")) {
            if (p.boutLUT) g = p.outLUT;
        } else if (key == fourCC("gILs")) {
            if (p.bBuiltinInLutSky) g = p.guidBuiltinInlutSky;
        } else if (key == fourCC("gILf")) {
            // The two foliage identifiers have no switch to consult and are written as they stand.
            g = p.guidBuiltinInlutFoliageGreen;
        } else {
            g = p.guidBuiltinInlutFoliageBrown;
        }
        text += guidToHex(g);
    }
    return text;
}

// Has to pair keys with fields exactly as identifierText does, or a replay would restore an
// identifier into the wrong field. The last return takes whatever key is left, so only identifier
// keys may be passed.
LutGuid* identifierField(VMRParams& p, VmKey key) {
    if (key == fourCC("tILn")) return &p.inLUT;
    if (key == fourCC("tOLn")) return &p.outLUT;
    if (key == fourCC("gILs")) return &p.guidBuiltinInlutSky;
    if (key == fourCC("gILf")) return &p.guidBuiltinInlutFoliageGreen;
    return &p.guidBuiltinInlutFoliageBrown;
}

// The host's strings are length-prefixed: the length byte goes first.
void putText(const VmWriteDescriptorProcs& w, VmWriteDescriptor d, VmKey key, const std::string& text) {
    std::uint8_t buffer[kTextBufferSize] = {};
    // Longer text is cut at 255, the most one length byte can express; with that byte in front, it
    // exactly fills the buffer.
    const std::size_t n = text.size() < 255 ? text.size() : 255;
    buffer[0] = static_cast<std::uint8_t>(n);
    std::memcpy(buffer + 1, text.data(), n);
    w.putStringProc(w.hostData, d, key, buffer);
}

// Checked once before the descriptor is opened, so the writer can call these procs without testing
// them again. The host check comes first because descriptorParameters is read only after it
// passes.
bool writeProcsUsable(const VmFilterRecord* record) {
    if (!vmsys::hostHasPluginMembers(record) || !record->descriptorParameters) return false;
    const VmDescriptorParameters* dp = record->descriptorParameters;
    const VmWriteDescriptorProcs* w = dp->writeProcs;
    return w && w->openWriteDescriptorProc && w->closeWriteDescriptorProc && w->putIntegerProc &&
           w->putFloatProc && w->putBooleanProc && w->putCountProc && w->putStringProc;
}

bool readProcsUsable(const VmFilterRecord* record) {
    if (!vmsys::hostHasPluginMembers(record) || !record->descriptorParameters) return false;
    const VmReadDescriptorProcs* r = record->descriptorParameters->readProcs;
    return r && r->openReadDescriptorProc && r->closeReadDescriptorProc && r->getKeyProc && r->getIntegerProc &&
           r->getFloatProc && r->getBooleanProc && r->getCountProc && r->getStringProc;
}

// Does nothing for a null handle or when the host offers no way to dispose; callers clear their
// own pointer afterwards.
void disposeHandle(VmFilterRecord* record, VmHandle h) {
    if (h && record->handleProcs && record->handleProcs->disposeProc)
        record->handleProcs->disposeProc(record->handleProcs->hostData, h);
}

}  // namespace

std::int16_t PluginParamBlock::writeDescriptor(VmFilterRecord* record, vmplat::IVMRPlatform* platform) {
    // A host without usable scripting procs is no error: nothing is recorded and the run goes on.
    if (!writeProcsUsable(record)) return 0;
    VmDescriptorParameters& dp = *record->descriptorParameters;
    const VmWriteDescriptorProcs& w = *dp.writeProcs;
    VmWriteDescriptor d = w.openWriteDescriptorProc(w.hostData);
    // The previous descriptor is still in place here, since it is given up only after the new one
    // has been filled.
    if (!d) return VM_HOST_DESCRIPTOR_ERR;

    const DescriptorKey* keys = descriptorKeys();
    // The table is not in writing order, so each position from 1 up is searched for in the whole
    // table. A key with -1 never matches. Fingerprint and face keys match neither branch below and
    // are put after the loop.
    for (std::int32_t order = 1; order <= kWrittenKeyCount; ++order) {
        for (int i = 0; i < kDescriptorKeyCount; ++i) {
            const DescriptorKey& k = keys[i];
            if (k.written != order) continue;
            if (k.kind == KeyKind::Layer || k.kind == KeyKind::Mask) {
                // The count goes before its values because the reader asks for it first under the
                // same key.
                w.putCountProc(w.hostData, d, fourCC(k.code), layerCount);
                for (std::int32_t layer = 0; layer < layerCount; ++layer) putLayerValue(w, d, *this, k, layer);
            } else if (k.kind == KeyKind::Identifier) {
                putText(w, d, fourCC(k.code), identifierText(*this, fourCC(k.code)));
            }
        }
    }

    std::string fingerprint;
    // Without a platform, or when it reports an error, the key is left out instead of being
    // written empty.
    if (platform && platform->imageFingerprint(&fingerprint) == 0) putText(w, d, fourCC("cIFp"), fingerprint);

    VMR_FACE* faceList = nullptr;
    std::int32_t faceTotal = 0;
    if (platformFaces(platform, &faceList, &faceTotal) && faceTotal > 0) {
        // Faces are stored field by field, not face by face. Two faces with ids 3 and 7 give iFId
        // with count 2 and the values 3, 7, then iFLx with count 2 and both eye1X values, and so
        // on. Position within a key ties the values of one face together.
        static const char* const kFaceKeys[] = {"iFId", "iFLx", "iFLy", "iFRx", "iFRy"};
        for (int f = 0; f < 5; ++f) {
            const VmKey key = fourCC(kFaceKeys[f]);
            w.putCountProc(w.hostData, d, key, faceTotal);
            for (std::int32_t i = 0; i < faceTotal; ++i) {
                const VMR_FACE& face = faceList[i];
                // Must stay in the order of kFaceKeys, as f indexes both.
                const std::int32_t v[] = {face.id, face.eye1X, face.eye1Y, face.eye2X, face.eye2Y};
                w.putIntegerProc(w.hostData, d, key, v[f]);
            }
        }
    }
    // The list belongs to this method; it is still null if no faces were delivered, which free
    // accepts.
    std::free(faceList);

    // The old handle is disposed and cleared before the new one is stored, so the record never
    // keeps a pointer to a disposed handle. If closing delivers none, written stays null and so
    // does the record's field.
    disposeHandle(record, dp.descriptor);
    dp.descriptor = nullptr;
    VmHandle written = nullptr;
    w.closeWriteDescriptorProc(w.hostData, d, &written);
    dp.descriptor = written;
    dp.recordInfo = VM_RECORD_DIALOG_OPTIONAL;
    return 0;
}

std::int16_t PluginParamBlock::readDescriptor(VmFilterRecord* record, const PluginGlobals* globals,
                                              bool* showDialog, bool* fromScript, std::string* fingerprint) {
    // Runs before any return, so each field that the descriptor lacks, or that comes after a
    // failed read, has its default.
    setDefaults();
    if (!showDialog) return VM_HOST_DESCRIPTOR_ERR;
    // This value lasts only if the read procs are unusable; otherwise the play information
    // overwrites it at the end. Without globals the caller's value stays until then.
    if (globals) *showDialog = globals->showDialog != 0;
    if (!readProcsUsable(record)) return 0;

    VmDescriptorParameters& dp = *record->descriptorParameters;
    const VmReadDescriptorProcs& r = *dp.readProcs;
    // Only closing the descriptor sets this. A failed read ends the loop but is not itself
    // returned.
    std::int16_t status = 0;
    bool facesValid = false;

    if (dp.descriptor) {
        VmKey expected[kDescriptorKeyCount + 1];
        int n = 0;
        for (int i = 0; i < kDescriptorKeyCount; ++i) {
            const DescriptorKey& k = descriptorKeys()[i];
            // The list of expected keys ends with a zero, for which the array has one extra place.
            // iBEn is not announced, though the lookup below does not exclude it.
            if (std::strcmp(k.code, "iBEn") != 0) expected[n++] = fourCC(k.code);
        }
        expected[n] = 0;
        VmReadDescriptor d = r.openReadDescriptorProc(r.hostData, dp.descriptor, expected);
        if (d) {
            VmKey key = 0;
            std::uint32_t type = 0;
            std::int32_t flags = 0;
            bool lastFailed = false;
            // Keys are handled in whatever order the host delivers them. The table's type, not the
            // one returned here, decides which proc reads the value. After a failed read no
            // further key is requested.
            while (!lastFailed && r.getKeyProc(r.hostData, d, &key, &type, &flags)) {
                const DescriptorKey* k = findDescriptorKey(key);
                // One delivered key is enough, even an unknown one; an empty descriptor leaves the
                // caller's value alone.
                if (fromScript) *fromScript = true;
                // An unknown key ends the reading, and what was restored so far is kept.
                if (!k) break;
                if (k->kind == KeyKind::Layer || k->kind == KeyKind::Mask) {
                    std::int32_t count = 0;
                    // A key without a usable count is taken as a single value, which goes to layer
                    // 0. For iMTy it stops the reading instead.
                    if (r.getCountProc(r.hostData, d, &count) != 0 || count < 0) {
                        if (key == fourCC("iMTy")) {
                            lastFailed = true;
                            continue;
                        }
                        count = 1;
                    }
                    if (count > kMaxValuesPerKey) count = kMaxValuesPerKey;
                    std::int32_t stored = 0;
                    for (std::int32_t i = 0; i < count && !lastFailed; ++i) {
                        // Values beyond the last layer are still read, then dropped. With four
                        // layers and a count of 6, the first four are stored and the last two only
                        // consumed.
                        const bool keep = stored < layerCount;
                        void* rec = keep ? layerRecord(*this, *k, stored) : nullptr;
                        if (k->type == VM_TYPE_BOOLEAN) {
                            std::uint8_t v = 0;
                            lastFailed = r.getBooleanProc(r.hostData, d, &v) != 0;
                            if (!lastFailed && keep) fieldAt<std::uint8_t>(rec, k->offset) = v != 0;
                        } else if (k->type == VM_TYPE_INTEGER) {
                            std::int32_t v = 0;
                            lastFailed = r.getIntegerProc(r.hostData, d, &v) != 0;
                            if (!lastFailed && keep) std::memcpy(static_cast<std::uint8_t*>(rec) + k->offset, &v, 4);
                        } else {
                            double v = 0;
                            lastFailed = r.getFloatProc(r.hostData, d, &v) != 0;
                            // Not a finite number: the field's default; else within its range.
                            float f = 0.0f;
                            // The same offset means a different field in each record, so the kind
                            // also picks the range rules. The value is passed as a double and
                            // stored only if the function accepts the offset.
                            const bool known = k->kind == KeyKind::Mask
                                                   ? LayerMask::readFloat(k->offset, v, f)
                                                   : readParamsFloat(k->offset, v, f);
                            if (!lastFailed && keep && known) fieldAt<float>(rec, k->offset) = f;
                        }
                        if (!lastFailed && keep) ++stored;
                    }
                } else if (k->kind == KeyKind::Discarded) {
                    std::int32_t v = 0;
                    lastFailed = r.getIntegerProc(r.hostData, d, &v) != 0;
                } else if (k->kind == KeyKind::Identifier) {
                    std::uint8_t buffer[kTextBufferSize] = {};
                    lastFailed = r.getStringProc(r.hostData, d, buffer, kTextBufferSize) != 0;
                    if (!lastFailed) {
                        // The length byte is at most 255, so the text cannot reach past the
                        // buffer.
                        const std::string text(reinterpret_cast<const char*>(buffer + 1), buffer[0]);
                        for (std::int32_t i = 0; i < layerCount; ++i) {
                            // A layer whose 32 digits are not all there gets a null identifier.
                            // From 100 characters, layers 0 to 2 are restored (96 digits) and
                            // layer 3, which needs 128, is cleared.
                            const std::size_t at = static_cast<std::size_t>(32) * i;
                            *identifierField(blocks[i], key) =
                                text.size() >= at + 32 ? parseHexIdentifier(text.substr(at, 32).c_str()) : LutGuid{};
                        }
                    }
                } else if (k->kind == KeyKind::Fingerprint) {
                    std::uint8_t buffer[kTextBufferSize] = {};
                    lastFailed = r.getStringProc(r.hostData, d, buffer, kTextBufferSize) != 0;
                    if (!lastFailed && fingerprint) {
                        const std::size_t n = buffer[0] < 32 ? buffer[0] : 32;
                        std::string text(reinterpret_cast<const char*>(buffer + 1), n);
                        // Cuts the text at its first zero byte, in case the length byte counts
                        // padding.
                        text.resize(std::strlen(text.c_str()));
                        *fingerprint = text;
                    }
                } else if (k->kind == KeyKind::Face) {
                    std::int32_t count = 0;
                    lastFailed = r.getCountProc(r.hostData, d, &count) != 0;
                    // All face keys describe one list, so once it exists a key with another count
                    // is skipped.
                    if (lastFailed || count < 0 || count > kMaxFaces || (faces && count != faceCount)) {
                        facesValid = false;
                        continue;
                    }
                    if (!faces && count > 0) {
                        // Zero-filled, so a field whose key never arrives reads as 0. The limit on
                        // count also bounds this allocation.
                        faces = static_cast<VMR_FACE*>(std::calloc(static_cast<std::size_t>(count), sizeof(VMR_FACE)));
                        if (!faces) {
                            facesValid = false;
                            continue;
                        }
                        faceCount = count;
                    }
                    std::int32_t stored = 0;
                    for (std::int32_t i = 0; i < count && !lastFailed; ++i) {
                        std::int32_t v = 0;
                        lastFailed = r.getIntegerProc(r.hostData, d, &v) != 0;
                        if (lastFailed || stored >= faceCount) continue;
                        VMR_FACE& face = faces[stored++];
                        if (key == fourCC("iFId")) face.id = v;
                        else if (key == fourCC("iFLx")) face.eye1X = v;
                        else if (key == fourCC("iFLy")) face.eye1Y = v;
                        else if (key == fourCC("iFRx")) face.eye2X = v;
                        else face.eye2Y = v;
                        facesValid = true;
                    }
                    // Reading fewer values than there are faces spoils the list: with three faces
                    // and a failure on the third value, stored is 2 and the list is freed below.
                    if (stored != faceCount) facesValid = false;
                }
            }
            status = r.closeReadDescriptorProc(r.hostData, d);
            // The reader uses the descriptor up: once closed, its handle is disposed and cleared,
            // so it cannot be disposed again by the writer.
            disposeHandle(record, dp.descriptor);
            dp.descriptor = nullptr;
        }
        *showDialog = dp.playInfo == VM_PLAY_DISPLAY;
    }

    // The switches follow the identifiers, whatever was read for them. This mirrors the writer,
    // which records zeros for a layer whose switch is off, so such a layer comes back switched
    // off.
    for (std::int32_t i = 0; i < layerCount; ++i) {
        VMRParams& p = blocks[i];
        p.binLUT = !guidIsNull(p.inLUT);
        p.boutLUT = !guidIsNull(p.outLUT);
        p.bBuiltinInLutSky = !guidIsNull(p.guidBuiltinInlutSky);
    }
    // Drops a partly filled list, so later code sees either restored faces or none.
    if (!facesValid) freeFaces();
    return status;
}

}  // namespace vmps
