// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "support/swfbuilder.h"

// Small recorder videos for tests that need whole files rather than a
// particular tag layout.

// A recorder video (version 04.2.1 unless given) whose MP3 sound, eight
// frames at 44100 Hz, is dealt into the blocks of three SWF frames at the
// wrong places. Add tags or end() it.
SwfBuilder damagedRecording(const QByteArray &version = "04.2.1");

// damagedRecording().end().bytes(): a file that needs repair.
QByteArray recordingNeedingRepair();

// A recorder video that carries the repair's marker: repaired before.
QByteArray recordingAlreadyRepaired();

// A recorder video whose recorder tag follows its third frame, beyond where
// analysis looks; only a full read finds it.
QByteArray recordingWithLateRecorderTag();

// damagedRecording() followed by video tags of about 200 KiB, partly
// incompressible, before its End tag: compressed, it spans several of the
// pieces a compressed file is inflated in, and damage in its middle lies far
// beyond what an analysis reads.
SwfBuilder largeDamagedRecording();
