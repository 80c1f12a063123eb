# Read by cpack for the RPM: with SOURCE_DATE_EPOCH set, as for a
# reproducible build, the build time and the build host come from it and no
# file is dated later, so two builds of one commit give the same bytes.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  string(APPEND CPACK_RPM_SPEC_MORE_DEFINE "
%define use_source_date_epoch_as_buildtime 1
%define clamp_mtime_to_source_date_epoch 1
%define _buildhost reproducible")
endif()
