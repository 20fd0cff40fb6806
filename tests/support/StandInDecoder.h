// Stand-ins for the raw decoder: small /bin/sh scripts written at test time as
// "dcraw" in a folder that plays the program's folder. Each is padded with
// comment lines past 2048 bytes, so the integrity test can read its second
// kilobyte; the test reads the signature (those bytes and the whole file's
// digest) back from the file and hands it to the run it builds.
//
// The decoder is called as `dcraw -T RAW` and writes RAW with its extension
// replaced by ".tiff"; the stand-ins do the same with "$2".
//
// Also here: what a stand-in leaves behind in the process table.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "ConversionRun.h"
#include "DecoderIntegrity.h"

namespace ulvenar::test {

// Writes folder + "/dcraw" ("#!/bin/sh", `body`, padding), mode 0755, puts
// the writer program beside it (PlaceWriterBeside), and returns the
// signature it carries at the bundled decoder's positions.
DecoderSignature WriteStandInDecoder(const std::string& folder, const std::string& body);

// The build's writer program in `folder` (a link to it): a folder that plays
// the program's holds the writer beside the decoder, as the program's does.
void PlaceWriterBeside(const std::string& folder);

// How a run uses a stand-in: with its signature, free of the sandbox (a shell
// script runs other programs and reads the tests' files), with the given wait
// for a decoder and rows worked on at once (0: as the machine allows).
RunOptions StandInRunOptions(const DecoderSignature& signature, std::chrono::milliseconds wait = kRunLimits.decoderWait,
                             int slotCount = 0);

// The signature `path` carries: its bytes at the bundled decoder's positions
// and its digest; throws when the file is shorter than 2048 bytes.
DecoderSignature SignatureOfFile(const std::string& path);

// Script bodies.
std::string CrashingDecoder();  // kills itself with SIGSEGV, writes nothing
// Writes "<its pid> <its process group>" to `recordFile` (whole, by a rename),
// copies `tiffSource` to its TIFF unless that is empty, then sleeps 600 s in a
// child process (the script waits for it).
std::string HangingDecoder(const std::string& recordFile, const std::string& tiffSource = "");
// Starts a child that sleeps 600 s in the background, writes "<its pid>
// <the child's pid> <its process group>" to `recordFile` (whole, by a rename),
// copies `tiffSource` to its TIFF and ends with status 0 while the child keeps
// running.
std::string DecoderLeavingBackgroundChild(const std::string& recordFile, const std::string& tiffSource);
std::string EmptyTiffDecoder();  // writes a TIFF of 0 bytes, status 0
std::string SilentDecoder();     // writes nothing, status 0
// Copies `tiffSource` to its TIFF byte for byte, then ends with `exitStatus`,
// or when that is negative kills itself with signal -exitStatus.
std::string CopyingDecoder(const std::string& tiffSource, int exitStatus = 0);
// Writes each of its arguments, $0 first, each ended by a NUL byte, to
// `argumentsFile`; and to `contextFile` one line each: the targets of its
// descriptors 0, 1 and 2, then "cwd=" and its current folder, then "probe="
// and its environment variable ULVENAR_STAND_IN_PROBE. Writes no TIFF.
std::string RecordingDecoder(const std::string& argumentsFile, const std::string& contextFile);

// The NUL-ended texts of a file written by RecordingDecoder.
std::vector<std::string> ReadRecordedArguments(const std::string& argumentsFile);

// The numbers of a record written by HangingDecoder or DecoderLeavingBackgroundChild.
std::vector<pid_t> ReadRecordedIds(const std::string& recordFile);

// Waits until such a record is there, for up to `patience` (a bound only a
// hung test meets); its numbers, or none.
std::vector<pid_t> AwaitRecordedIds(const std::string& recordFile, std::chrono::milliseconds patience);

// True while `pid` names a process that has not ended (a zombie has ended).
bool ProcessIsRunning(pid_t pid);

// Waits up to `patience` for every process of group `group` to end (SIGKILL
// is delivered asynchronously); returns the ids still running then.
std::vector<pid_t> RunningProcessesInGroupAfter(pid_t group, std::chrono::milliseconds patience);

}  // namespace ulvenar::test
