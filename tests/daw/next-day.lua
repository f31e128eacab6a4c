-- The next day: the saved session opened again in a new Ardour, played, closed.
local folder = os.getenv ("ZARNU_DAW_SESSION")

local function step (what, ...)
  print ("STEP " .. what .. " " .. table.concat ({ ... }, " "))
  io.stdout:flush ()
end

AudioEngine:set_backend ("JACK", "", "")
step ("engine", tostring (AudioEngine:start (false) == 0 and AudioEngine:running ()))
step ("opened", tostring (load_session (folder, "zarnu") ~= nil))

local instances = 0
for track in Session:get_tracks ():iter () do
  local i = 0
  while not track:nth_plugin (i):isnil () do
    if track:nth_plugin (i):display_name ():find ("Zarnu Plugin", 1, true) then instances = instances + 1 end
    i = i + 1
  end
end
step ("instances", tostring (instances))

local from = Session:transport_sample ()
Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep (1000000)
step ("played", tostring (Session:transport_sample () - from))

Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep (300000)
close_session ()
step ("closed")
