-- Station database schema for tests: the 45 station tables in table-list order.
-- Every serial column is a real sequence (<table>_<column>_seq); every table except
-- storageinfo carries StationGUID. Foreign keys always point from a later table of the
-- list to an earlier one, so deleting from the last table to the first and loading
-- from the first to the last keep them satisfied, as on a real station.
-- Run as the station's login role so that it owns every object.

CREATE TABLE userinfo (
  userid serial PRIMARY KEY,
  stationguid varchar(38) NOT NULL,
  username varchar(64) NOT NULL UNIQUE,
  fullname varchar(128) NOT NULL DEFAULT '',
  userlevel integer NOT NULL DEFAULT 0,
  crtime timestamp NOT NULL DEFAULT now()
);

CREATE TABLE cameragranted (
  stationguid varchar(38) NOT NULL,
  userid integer NOT NULL REFERENCES userinfo (userid),
  camid integer NOT NULL,
  rights integer NOT NULL DEFAULT 0,
  PRIMARY KEY (userid, camid)
);

CREATE TABLE schetimecard (
  timecardid serial PRIMARY KEY,
  stationguid varchar(38) NOT NULL,
  name varchar(64) NOT NULL
);

CREATE TABLE schetimeframe (
  timeframeid serial PRIMARY KEY,
  stationguid varchar(38) NOT NULL,
  timecardid integer NOT NULL REFERENCES schetimecard (timecardid),
  starttime integer NOT NULL DEFAULT 0,
  endtime integer NOT NULL DEFAULT 86400
);

CREATE TABLE recorddbinfo (
  stationguid varchar(38) NOT NULL,
  dbpath varchar(260) NOT NULL,
  maxsize integer NOT NULL DEFAULT 0
);

CREATE TABLE channelinfo (
  channelid serial PRIMARY KEY,
  stationguid varchar(38) NOT NULL,
  camid integer NOT NULL,
  channelno smallint NOT NULL DEFAULT 0,
  name varchar(64) NOT NULL DEFAULT ''
);

CREATE TABLE scheevttimecard (
  stationguid varchar(38) NOT NULL,
  timecardid integer NOT NULL REFERENCES schetimecard (timecardid),
  evttype integer NOT NULL DEFAULT 0
);

CREATE TABLE scheevtaction (
  stationguid varchar(38) NOT NULL,
  evtid integer NOT NULL,
  action integer NOT NULL DEFAULT 0,
  param varchar(256) NOT NULL DEFAULT ''
);

CREATE TABLE scherectimeframe (
  stationguid varchar(38) NOT NULL,
  timeframeid integer NOT NULL REFERENCES schetimeframe (timeframeid),
  camid integer NOT NULL,
  recmode smallint NOT NULL DEFAULT 0
);

CREATE TABLE schebaktimecard (
  stationguid varchar(38) NOT NULL,
  timecardid integer NOT NULL REFERENCES schetimecard (timecardid),
  destination varchar(260) NOT NULL DEFAULT ''
);

CREATE TABLE schereccamlist (
  stationguid varchar(38) NOT NULL,
  camid integer NOT NULL,
  timecardid integer NOT NULL
);

CREATE TABLE scheevttrigger (
  stationguid varchar(38) NOT NULL,
  evtid integer NOT NULL,
  triggertype integer NOT NULL DEFAULT 0
);

CREATE TABLE schetimeinterval (
  stationguid varchar(38) NOT NULL,
  timeframeid integer NOT NULL REFERENCES schetimeframe (timeframeid),
  dayofweek smallint NOT NULL,
  startsec integer NOT NULL,
  endsec integer NOT NULL
);

CREATE TABLE schedayentryinfo (
  stationguid varchar(38) NOT NULL,
  dayentry date NOT NULL,
  timecardid integer NOT NULL
);

CREATE TABLE recordpath (
  recpathid serial PRIMARY KEY,
  stationguid varchar(38) NOT NULL,
  path varchar(260) NOT NULL,
  reservedmb integer NOT NULL DEFAULT 0
);

CREATE TABLE scherecexteventlist (
  stationguid varchar(38) NOT NULL,
  camid integer NOT NULL,
  eventname varchar(64) NOT NULL
);

CREATE TABLE camcfgdescinfo (
  descid serial PRIMARY KEY,
  stationguid varchar(38) NOT NULL,
  model varchar(16) NOT NULL,
  description varchar(256) NOT NULL DEFAULT ''
);

CREATE TABLE camcfgsettingstock (
  stationguid varchar(38) NOT NULL,
  descid integer NOT NULL REFERENCES camcfgdescinfo (descid),
  name varchar(64) NOT NULL,
  value varchar(256) NOT NULL DEFAULT ''
);

CREATE TABLE camcfgtemplatemap (
  templateid serial PRIMARY KEY,
  stationguid varchar(38) NOT NULL,
  model varchar(16) NOT NULL,
  name varchar(64) NOT NULL
);

CREATE TABLE camcfgtemplatexml (
  stationguid varchar(38) NOT NULL,
  templateid integer NOT NULL REFERENCES camcfgtemplatemap (templateid),
  xml text NOT NULL
);

CREATE TABLE cameramng (
  camid serial PRIMARY KEY,
  camname varchar(98) NOT NULL,
  stationguid varchar(38) NOT NULL,
  camip varchar(128) NOT NULL,
  mac varchar(12) NOT NULL DEFAULT '',
  protocol smallint NOT NULL DEFAULT 0,
  camport integer NOT NULL DEFAULT 80,
  channel smallint NOT NULL DEFAULT 0,
  defviewstm smallint NOT NULL DEFAULT 0,
  revision integer NOT NULL DEFAULT 0,
  dinumber smallint NOT NULL DEFAULT 0,
  diassociation integer NOT NULL DEFAULT 0,
  donumber smallint NOT NULL DEFAULT 0,
  doassociation integer NOT NULL DEFAULT 0,
  crtime timestamp NOT NULL DEFAULT now(),
  modtime timestamp NOT NULL DEFAULT now(),
  cruserid integer NOT NULL DEFAULT 0,
  moduserid integer NOT NULL DEFAULT 0,
  camhttpsport integer NOT NULL DEFAULT 443,
  usessl smallint NOT NULL DEFAULT 0,
  model varchar(16) NOT NULL DEFAULT '',
  svctenable smallint NOT NULL DEFAULT 0,
  recstream smallint NOT NULL DEFAULT 0,
  tmshiftmode smallint NOT NULL DEFAULT 0,
  tmshiftpreevent integer NOT NULL DEFAULT 0,
  minprebuffer integer NOT NULL DEFAULT 0,
  preevent integer NOT NULL DEFAULT 0,
  postevent integer NOT NULL DEFAULT 0,
  seamlessmode smallint NOT NULL DEFAULT 0,
  keyframeonly smallint NOT NULL DEFAULT 0,
  aspectratio smallint NOT NULL DEFAULT 0
);
CREATE INDEX cameramng_station_idx ON cameramng (stationguid, camid);

CREATE TABLE channellastbackuptimerecord (
  stationguid varchar(38) NOT NULL,
  channelid integer NOT NULL REFERENCES channelinfo (channelid),
  lastbackup timestamp NOT NULL
);

CREATE TABLE emapinfo (
  emapid serial PRIMARY KEY,
  stationguid varchar(38) NOT NULL,
  name varchar(64) NOT NULL,
  imagepath varchar(260) NOT NULL DEFAULT ''
);

CREATE TABLE layoutdescset (
  layoutid integer PRIMARY KEY,
  stationguid varchar(38) NOT NULL,
  name varchar(64) NOT NULL
);

CREATE TABLE layoutmapset (
  stationguid varchar(38) NOT NULL,
  layoutid integer NOT NULL REFERENCES layoutdescset (layoutid),
  position smallint NOT NULL,
  camid integer NOT NULL
);

CREATE TABLE limitation (
  stationguid varchar(38) NOT NULL,
  name varchar(64) NOT NULL,
  value integer NOT NULL DEFAULT 0
);

CREATE TABLE loginfo (
  loginfoid serial PRIMARY KEY,
  stationguid varchar(38) NOT NULL,
  logtime timestamp NOT NULL DEFAULT now(),
  message varchar(512) NOT NULL
);

CREATE TABLE loginhistory (
  loginid serial PRIMARY KEY,
  stationguid varchar(38) NOT NULL,
  userid integer NOT NULL REFERENCES userinfo (userid),
  logintime timestamp NOT NULL DEFAULT now()
);

CREATE TABLE logparam (
  stationguid varchar(38) NOT NULL,
  name varchar(64) NOT NULL,
  value varchar(256) NOT NULL DEFAULT ''
);

CREATE TABLE nasserver (
  nasserverid serial PRIMARY KEY,
  stationguid varchar(38) NOT NULL,
  path varchar(260) NOT NULL,
  username varchar(64) NOT NULL DEFAULT ''
);

CREATE TABLE prioritycommand (
  cmdid serial PRIMARY KEY,
  stationguid varchar(38) NOT NULL,
  userid integer NOT NULL,
  priority integer NOT NULL DEFAULT 0
);

CREATE TABLE recordingcfg (
  reccfgid serial PRIMARY KEY,
  stationguid varchar(38) NOT NULL,
  camid integer NOT NULL,
  recmode smallint NOT NULL DEFAULT 0,
  fps smallint NOT NULL DEFAULT 30
);

CREATE TABLE relaycmd (
  relaylogid serial PRIMARY KEY,
  stationguid varchar(38) NOT NULL,
  command varchar(256) NOT NULL
);

CREATE TABLE smtpserver (
  id serial PRIMARY KEY,
  stationguid varchar(38) NOT NULL,
  server varchar(128) NOT NULL,
  port integer NOT NULL DEFAULT 25
);

CREATE TABLE stationcfgint (
  stationguid varchar(38) NOT NULL,
  name varchar(64) PRIMARY KEY,
  value integer NOT NULL DEFAULT 0
);

CREATE TABLE stationcfgstr (
  stationguid varchar(38) NOT NULL,
  name varchar(64) PRIMARY KEY,
  value varchar(512) NOT NULL DEFAULT ''
);

CREATE TABLE stationrevision (
  stationguid varchar(38) NOT NULL,
  revision integer NOT NULL DEFAULT 0
);

CREATE TABLE substation (
  substationguid varchar(38) PRIMARY KEY,
  stationguid varchar(38) NOT NULL,
  name varchar(64) NOT NULL,
  address varchar(128) NOT NULL DEFAULT ''
);

CREATE TABLE userhistory (
  uhid serial PRIMARY KEY,
  stationguid varchar(38) NOT NULL,
  userid integer NOT NULL REFERENCES userinfo (userid),
  action varchar(128) NOT NULL,
  actiontime timestamp NOT NULL DEFAULT now()
);

CREATE TABLE didorefname (
  stationguid varchar(38) NOT NULL,
  camid integer NOT NULL,
  iotype smallint NOT NULL,
  ioindex smallint NOT NULL,
  name varchar(64) NOT NULL
);

CREATE TABLE gsmmodem (
  id serial PRIMARY KEY,
  stationguid varchar(38) NOT NULL,
  port varchar(16) NOT NULL,
  pin varchar(8) NOT NULL DEFAULT ''
);

CREATE TABLE shortmessagestore (
  id serial PRIMARY KEY,
  stationguid varchar(38) NOT NULL,
  modemid integer NOT NULL REFERENCES gsmmodem (id),
  phone varchar(32) NOT NULL,
  body varchar(160) NOT NULL
);

CREATE TABLE substationgranted (
  stationguid varchar(38) NOT NULL,
  userid integer NOT NULL REFERENCES userinfo (userid),
  substationguid varchar(38) NOT NULL REFERENCES substation (substationguid)
);

-- The storage list describes the local disks: it belongs to no station.
CREATE TABLE storageinfo (
  drive varchar(260) PRIMARY KEY,
  totalmb bigint NOT NULL DEFAULT 0,
  freemb bigint NOT NULL DEFAULT 0
);

CREATE TABLE matrixrecipientmng (
  id serial PRIMARY KEY,
  stationguid varchar(38) NOT NULL,
  name varchar(64) NOT NULL,
  address varchar(128) NOT NULL
);

-- Every change of a camera row counts up its revision and stamps the time.
CREATE FUNCTION cameramng_touch() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  NEW.revision := OLD.revision + 1;
  NEW.modtime := now();
  RETURN NEW;
END;
$$;
CREATE TRIGGER cameramng_touch_trg BEFORE UPDATE ON cameramng
  FOR EACH ROW EXECUTE FUNCTION cameramng_touch();

-- The station identity of accounts and settings is not changed by ordinary clients;
-- only maintenance with triggers disabled may rewrite it.
CREATE FUNCTION station_identity_guard() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF NEW.stationguid IS DISTINCT FROM OLD.stationguid THEN
    RAISE EXCEPTION 'station identity of % is read-only', TG_TABLE_NAME;
  END IF;
  RETURN NEW;
END;
$$;
CREATE TRIGGER userinfo_identity_trg BEFORE UPDATE ON userinfo
  FOR EACH ROW EXECUTE FUNCTION station_identity_guard();
CREATE TRIGGER stationcfgstr_identity_trg BEFORE UPDATE ON stationcfgstr
  FOR EACH ROW EXECUTE FUNCTION station_identity_guard();

-- A settings change counts up the station revision once per statement.
CREATE FUNCTION stationrevision_bump() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  UPDATE stationrevision SET revision = revision + 1;
  RETURN NULL;
END;
$$;
CREATE TRIGGER stationcfgint_revision_trg AFTER UPDATE ON stationcfgint
  FOR EACH STATEMENT EXECUTE FUNCTION stationrevision_bump();
