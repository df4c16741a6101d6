#pragma once
// The door of the loader, the field extraction and the runtime to the local AI-model archives
// (NetCDF-4/HDF5 files of Earth2 and AIFS runs): the byte test, where a run's file lies, and
// the reads of selected fields, surface states and pressure volumes.
#include "velmor/io/earth2_archive/detect.hpp"
#include "velmor/io/earth2_archive/labels.hpp"
#include "velmor/io/earth2_archive/location.hpp"
#include "velmor/io/earth2_archive/selected_fields.hpp"
#include "velmor/io/earth2_archive/surface_pressure.hpp"
