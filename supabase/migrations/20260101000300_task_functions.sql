-- Creating and changing tasks. Users cannot write "tasks" directly: these two functions are the
-- only way in, so they run as the table's owner (security definer) and check the caller
-- themselves.
--
-- Error convention for every server function (callers map SQLSTATE to HTTP status):
--   28000 invalid_authorization_specification  401  no signed-in caller
--   22023 invalid_parameter_value              400  the request itself is wrong
--   42501 insufficient_privilege               403  the caller may not do this to this row
--   P0002 no_data_found                        404  no such row among the caller's rows
--   23505 unique_violation                     409  the row exists already
--   55000 object_not_in_prerequisite_state     409  the row's state does not allow the change
-- The message is a sentence meant for the user.

-- ---------------------------------------------------------------------------------------------
-- Image references of a new task must point into the requester's own storage folder: the actor
-- may read every object a task references, so a foreign path would hand out someone else's file.

create function private.checked_image_attachments(owner uuid, attachments jsonb) returns jsonb
language plpgsql immutable
set search_path = ''
as $$
declare
  image jsonb;
  kept jsonb := '[]'::jsonb;
begin
  if attachments is null or attachments = 'null'::jsonb or attachments = '[]'::jsonb then
    return null;
  end if;
  if not private.image_attachments_are_valid(attachments) then
    raise exception 'Image attachments must be a list of at most 5 entries with "path" and "name" texts'
      using errcode = '22023';
  end if;
  for image in select value from jsonb_array_elements(attachments) loop
    if split_part(image ->> 'path', '/', 1) <> owner::text or image ->> 'path' !~ '^[^/]+/.+' then
      raise exception 'Image "%" is not in your own storage folder "%/"', image ->> 'name', owner
        using errcode = '22023';
    end if;
    kept := kept || jsonb_build_array(jsonb_build_object('path', image -> 'path', 'name', image -> 'name'));
  end loop;
  return kept;
end
$$;

-- ---------------------------------------------------------------------------------------------
-- create-task: the caller becomes the requester. The actor is found from the chosen contact:
-- the caller for the own entry (and when no contact is chosen), the contact's account otherwise,
-- none while that person has no account (set when they sign up, see private.welcome_new_user).

create function public.create_task(
  instruction text,
  description text default null,
  actor_contact_id uuid default null,
  image_attachments jsonb default null
) returns public.tasks
language plpgsql security definer
set search_path = ''
as $$
declare
  caller uuid := auth.uid();
  recipient public.contacts;
  actor uuid := caller;
  created public.tasks;
begin
  if caller is null then
    raise exception 'Sign in to create a task' using errcode = '28000';
  end if;
  if create_task.instruction is null or create_task.instruction !~ '[^[:space:]]' then
    raise exception 'The task has no instruction: write what should be done' using errcode = '22023';
  end if;

  if create_task.actor_contact_id is not null then
    select * into recipient
      from public.contacts c
     where c.id = create_task.actor_contact_id and c.owner_id = caller;
    if not found then
      raise exception 'Contact % is not among your contacts', create_task.actor_contact_id
        using errcode = 'P0002';
    end if;
    actor := case when recipient.is_self then caller else recipient.contact_user_id end;
  end if;

  insert into public.tasks (requester_id, actor_id, actor_contact_id, instruction, description,
                            status, image_attachments)
  values (caller, actor, create_task.actor_contact_id, create_task.instruction,
          create_task.description, 'draft',
          private.checked_image_attachments(caller, create_task.image_attachments))
  returning * into created;
  return created;
end
$$;

-- ---------------------------------------------------------------------------------------------
-- update-task: status changes follow the life cycle below; other columns may change alongside
-- or alone. The requester and the actor may both write; what a run produces is the actor's.

-- The life cycle: which status may follow which, and who moves it. The requester sends a draft
-- and may call a task back while nobody has taken it; everything the run side does is the
-- actor's. Someone running their own task is both.
create function private.task_transition_allowed(from_status text, to_status text,
                                                is_requester boolean, is_actor boolean)
returns boolean
language sql immutable
set search_path = ''
as $$
  select exists (
    select from (values
      ('draft',       'sent',        'requester'),
      ('sent',        'accepted',    'actor'),
      ('sent',        'in_progress', 'actor'),
      ('sent',        'declined',    'actor'),
      ('sent',        'stopped',     'requester'),
      ('accepted',    'accepted',    'actor'),   -- saving an edited wording
      ('accepted',    'in_progress', 'actor'),
      ('in_progress', 'done',        'actor'),
      ('in_progress', 'failed',      'actor'),
      ('in_progress', 'stopped',     'actor'),
      ('done',        'in_progress', 'actor'),   -- run again
      ('failed',      'in_progress', 'actor'),
      ('stopped',     'in_progress', 'actor')
    ) as life_cycle (from_status, to_status, party)
    where life_cycle.from_status = task_transition_allowed.from_status
      and life_cycle.to_status = task_transition_allowed.to_status
      and ((party = 'requester' and is_requester) or (party = 'actor' and is_actor)))
$$;

-- Whether any party could ever make this move: tells "not yours to do" from "never possible".
create function private.task_transition_exists(from_status text, to_status text) returns boolean
language sql immutable
set search_path = ''
as $$
  select private.task_transition_allowed(from_status, to_status, true, true)
$$;

create function public.update_task(task_id uuid, changes jsonb) returns public.tasks
language plpgsql security definer
set search_path = ''
as $$
declare
  caller uuid := auth.uid();
  stored public.tasks;
  wanted public.tasks;
  is_requester boolean;
  is_actor boolean;
  new_status text;
  column_name text;
begin
  if caller is null then
    raise exception 'Sign in to change a task' using errcode = '28000';
  end if;
  if update_task.task_id is null then
    raise exception 'No task id given' using errcode = '22023';
  end if;
  if changes is null or jsonb_typeof(changes) <> 'object' then
    raise exception 'The changes must be a JSON object of column names and values' using errcode = '22023';
  end if;

  select * into stored from public.tasks t where t.id = update_task.task_id for update;
  is_requester := found and stored.requester_id = caller;
  is_actor := found and stored.actor_id is not distinct from caller;
  if not (is_requester or is_actor) then
    raise exception 'Task % not found', update_task.task_id using errcode = 'P0002';
  end if;

  for column_name in select jsonb_object_keys(changes) loop
    if column_name not in ('status', 'instruction_edited', 'sent_at', 'accepted_at', 'started_at',
                           'completed_at', 'result', 'steps', 'error_message', 'risk_score',
                           'risk_notes') then
      raise exception 'The task field "%" cannot be changed', column_name using errcode = '22023';
    end if;
    if column_name in ('instruction_edited', 'result', 'steps', 'error_message') and not is_actor then
      raise exception 'Only the person running the task can set "%"', column_name
        using errcode = '42501';
    end if;
  end loop;

  if changes ? 'status' then
    new_status := changes ->> 'status';
    if new_status is null or new_status not in
       ('draft', 'sent', 'accepted', 'in_progress', 'done', 'failed', 'declined', 'stopped') then
      raise exception 'Unknown task status "%"', coalesce(new_status, 'null') using errcode = '22023';
    end if;
    if not private.task_transition_exists(stored.status, new_status) then
      raise exception 'A task that is "%" cannot become "%"', stored.status, new_status
        using errcode = '55000';
    end if;
    if not private.task_transition_allowed(stored.status, new_status, is_requester, is_actor) then
      raise exception 'Only % can move this task from "%" to "%"',
        case when is_requester then 'the person running the task' else 'the person who sent the task' end,
        stored.status, new_status
        using errcode = '42501';
    end if;
  end if;

  begin
    wanted := jsonb_populate_record(stored, changes);
  exception when data_exception then
    raise exception 'A value in the changes has the wrong form: %', sqlerrm using errcode = '22023';
  end;

  -- A status change records its time even when the caller sends none.
  if new_status is not null then
    case new_status
      when 'sent' then
        if not changes ? 'sent_at' then wanted.sent_at := now(); end if;
      when 'accepted' then
        if not changes ? 'accepted_at' then wanted.accepted_at := now(); end if;
      when 'in_progress' then
        if not changes ? 'started_at' then wanted.started_at := now(); end if;
      when 'done', 'failed', 'stopped' then
        if not changes ? 'completed_at' then wanted.completed_at := now(); end if;
      else
        null;
    end case;
  end if;

  begin
    update public.tasks t
       set status = wanted.status,
           instruction_edited = wanted.instruction_edited,
           sent_at = wanted.sent_at,
           accepted_at = wanted.accepted_at,
           started_at = wanted.started_at,
           completed_at = wanted.completed_at,
           result = wanted.result,
           steps = wanted.steps,
           error_message = wanted.error_message,
           risk_score = wanted.risk_score,
           risk_notes = wanted.risk_notes
     where t.id = stored.id
    returning * into stored;
  exception when check_violation then
    raise exception 'The changes break a rule of tasks: %', sqlerrm using errcode = '22023';
  end;
  return stored;
end
$$;

revoke all on function public.create_task(text, text, uuid, jsonb) from public, anon;
revoke all on function public.update_task(uuid, jsonb) from public, anon;
grant execute on function public.create_task(text, text, uuid, jsonb) to authenticated;
grant execute on function public.update_task(uuid, jsonb) to authenticated;
