-- An evening in Ardour: two tracks with the plug-in on each, played, one
-- instance removed while the other plays on, the session saved and closed.
-- Prints "STEP <what> <values>" lines for the test to check.
local folder = os.getenv ("ZARNU_DAW_SESSION")
local pluginName = os.getenv ("ZARNU_DAW_PLUGIN")

local function step (what, ...)
  print ("STEP " .. what .. " " .. table.concat ({ ... }, " "))
  io.stdout:flush ()
end

-- The samples the transport moved on by while rolling for `us` microseconds.
local function rollFor (us)
  local from = Session:transport_sample ()
  Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
  ARDOUR.LuaAPI.usleep (us)
  return Session:transport_sample () - from
end

AudioEngine:set_backend ("JACK", "", "")
step ("engine", tostring (AudioEngine:start (false) == 0 and AudioEngine:running ()))
step ("created", tostring (create_session (folder, "zarnu", 48000) ~= nil))

local tracks = Session:new_audio_track (2, 2, nil, 2, "Loop", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
local inserts = {}
for track in tracks:iter () do
  local plugin = ARDOUR.LuaAPI.new_plugin (Session, pluginName, ARDOUR.PluginType.VST3, "")
  if plugin:isnil () then
    step ("inserted", "none")
  else
    inserts[#inserts + 1] = { track = track, plugin = plugin }
    step ("inserted", tostring (track:add_processor_by_index (plugin, 0, nil, true) == 0))
  end
end

step ("played", tostring (rollFor (1500000)))

local t0 = ARDOUR.LuaAPI.monotonic_time ()
local removed = inserts[1].track:remove_processor (inserts[1].plugin, nil, true) == 0
step ("removed", tostring (removed), tostring (ARDOUR.LuaAPI.monotonic_time () - t0))
step ("played-after-removal", tostring (rollFor (1000000)))

Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep (300000)
Session:save_state ("", false, false, false, false, false)
close_session ()
step ("closed")
